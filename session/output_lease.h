#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "session/output_claims.h"

// The output lease of one card: at most one program at a time writes a
// card's outputs, among every program and user of the toolkit (quendrixctl,
// the Python module). The panel does not look at it. Linux only.
//
// The lease is an exclusive flock(2) on the card's hidraw node, opened for
// reading and writing. The kernel lets go of it when the last descriptor of
// that open file is closed, so it ends with its holder however the holder
// ends: nothing to clean up, nothing that outlives a killed process but the
// guard the holder started (session/safe_state_guard.h), which got the same
// descriptor and keeps the lease until it has sent the safe state.
//
// Who holds it: the kernel tells the pid of the process that took the lock
// (/proc/locks, readable by every user); a small record in the holder's
// state folder (session/state_files.h) adds the program and since when. A
// record counts only while the lock is held by the pid it names, so a record
// left by a killed holder is recognised as stale without anyone removing it.

// LeaseHolder (session/output_claims.h): the program comes from the record,
// else the kernel's name of the process.

class OutputLease {
public:
    enum class Result {
        Taken,
        Held,     // another open of the node holds it: holder tells who, when it can be found
        NoAccess, // the node cannot be opened for writing
        Gone,     // no such node
        Failed,   // anything else (error says)
    };

    // Takes the lease of the node at nodePath for program, without waiting.
    // stateBase is where the users' state folders live (kStateBase).
    static std::unique_ptr<OutputLease> take(const std::string& nodePath, const std::string& program,
                                             const std::string& stateBase, Result& result,
                                             std::optional<LeaseHolder>& holder, std::string& error);

    // Who holds the lease of nodePath now; nothing when nobody does (or the
    // node cannot be looked at).
    static std::optional<LeaseHolder> holderOf(const std::string& nodePath, const std::string& stateBase);

    // Lets go: removes the record, closes the descriptor. The lease ends when
    // the guard, which holds a copy, has ended too.
    ~OutputLease();

    OutputLease(const OutputLease&) = delete;
    OutputLease& operator=(const OutputLease&) = delete;

    // The node, open for reading and writing, with the lock: for the guard.
    int descriptor() const { return fd_; }
    const std::string& nodePath() const { return nodePath_; }

private:
    OutputLease(int fd, std::string nodePath, std::string recordFolder, std::string recordName);

    int fd_;
    std::string nodePath_;
    std::string recordFolder_; // empty when no record could be written
    std::string recordName_;
};

// The pid that holds an exclusive flock on the file with this inode on the
// file system fsDevice, as the text of /proc/locks tells; nothing when none.
std::optional<pid_t> FlockHolderIn(const std::string& procLocks, dev_t fsDevice, ino_t inode);

// This program as a holder is named: its name, and for an interpreter the
// script it runs ("python3 run.py"), from /proc/self/cmdline.
std::string ThisProgramName();
