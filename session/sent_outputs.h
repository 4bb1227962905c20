#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "session/output_claims.h"

// The outputs that our tools (quendrixctl, the Python module, the guard that
// sends a safe state) last sent to one card, kept in the user's state folder
// (session/state_files.h) so that a later process of the same user can change
// one output and keep the others. Another user's tools keep their own record.
//
// A record names the card's node identity (HidDeviceInfo::nodeId), which a
// card gets anew each time it is plugged in: a record of an earlier plug-in
// counts as nothing known, since the card starts afresh. Where nothing is
// known, a change starts from the reset image (every output 0).
//
// Only the holder of the card's output lease writes the record (and its
// guard), so writers take turns by the lease; each store replaces the whole
// file.

// SentOutputs, OutputChanges and Changed: session/output_claims.h.

class SentOutputsRecord {
public:
    // The record in folder of the card at nodePath (its last path part names
    // the file) whose node identity is nodeId.
    SentOutputsRecord(std::string folder, const std::string& nodePath, std::string nodeId);

    // What the record holds for this very plug-in of the card; nothing when
    // there is no record, it is of an earlier plug-in, or it cannot be read
    // (why says which, when given).
    std::optional<SentOutputs> load(std::string* why = nullptr) const;
    // Where a change starts: the record's outputs, else the reset image.
    CardOutputs startingPoint() const;

    bool store(const CardOutputs& outputs, const std::string& by, std::string& error) const;
    // Nothing is known any more (a safe state that may not have arrived).
    void forget() const;

    const std::string& folder() const { return folder_; }
    const std::string& name() const { return name_; }

private:
    std::string folder_;
    std::string name_;
    std::string nodeId_;
};

// The file name part for a node path: its last part, with anything but
// letters, digits, '-', '_' and '.' made '_'.
std::string NodeFileName(const std::string& nodePath);
