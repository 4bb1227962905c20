/*
 * Gives each user a folder of their own for small state files, and reads, replaces and removes
 * files in it. A folder is used only after its type, owner and mode have been checked, both when a
 * process makes its own and when it lists those of all users. Writing goes through a temporary
 * file that is renamed into place, and reading accepts only regular files of limited size.
 * Failures come back as empty results or false, with the system's error text where the function
 * takes an error string.
 */
#include "session/state_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace {

// Closes its descriptor on every way out of a function. It cannot be copied, as two copies would
// close the same number twice.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor()
    {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

std::string folderName(const std::string& base, uid_t uid)
{
    return base + "/quendrix-" + std::to_string(uid);
}

// Why the folder may not be trusted for uid; empty when it may.
std::string distrust(const struct stat& st, uid_t uid)
{
    // Both callers pass what lstat gave, so a link to a folder is refused here too.
    if (!S_ISDIR(st.st_mode)) return "it is not a folder";
    if (st.st_uid != uid) return "it belongs to uid " + std::to_string(st.st_uid);
    // Mode 0755 passes; 0775 is refused for its group write bit.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "others may write to it";
    return {};
}

} // namespace

std::optional<std::string> OwnStateFolder(const std::string& base, std::string& error)
{
    const uid_t uid = geteuid();
    const std::string folder = folderName(base, uid);
    // An existing entry of that name is no failure yet: the checks below decide whether it can be
    // used. The umask can only take bits away from 0755, so a folder made here never starts out
    // writable by others.
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "cannot make " + folder + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        error = "cannot look at " + folder + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (const auto why = distrust(st, uid); !why.empty()) {
        error = folder + " is not used: " + why;
        return std::nullopt;
    }
    return folder;
}

std::vector<std::string> TrustedStateFolders(const std::string& base)
{
    std::vector<std::string> folders;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(base.c_str()), &::closedir);
    if (!dir) return folders;
    const std::string prefix = "quendrix-";
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        // A 32-bit uid has at most ten digits (4294967295). Together with the digits test below,
        // this keeps stoull from throwing on a stray name.
        if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size() || name.size() > prefix.size() + 10) continue;
        const std::string digits = name.substr(prefix.size());
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto uid = static_cast<uid_t>(std::stoull(digits));
        const std::string folder = base + "/" + name;
        // This also drops numbers too large for a uid: 4294967297 wraps to 1 in the cast, and
        // "quendrix-1" is not the name that was read.
        if (folder != folderName(base, uid)) continue; // leading zeros
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !distrust(st, uid).empty()) continue;
        folders.push_back(folder);
    }
    return folders;
}

bool ReplaceFile(const std::string& folder, const std::string& name, const std::string& content, std::string& error)
{
    // The steps below work relative to this descriptor, so they all reach the same folder even if
    // its path comes to mean another one meanwhile.
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0) {
        error = "cannot open " + folder + ": " + std::strerror(errno);
        return false;
    }
    // For outputs-hidraw3.json and pid 42 this is ".outputs-hidraw3.json.42.new". The pid keeps
    // processes apart, but two threads replacing the same name would share it and must take turns.
    const std::string temporary = "." + name + "." + std::to_string(getpid()) + ".new";
    ::unlinkat(dir.fd, temporary.c_str(), 0); // left by a process of this pid that died
    // O_EXCL makes this fail if the name exists again, so the content only goes into a file made
    // here.
    Descriptor file(::openat(dir.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.fd < 0) {
        error = "cannot write in " + folder + ": " + std::strerror(errno);
        return false;
    }
    // The umask must not take the others' right to read.
    ::fchmod(file.fd, 0644);
    size_t done = 0;
    while (done < content.size()) {
        // A write may take only part of the content; the loop goes on from done until all of it is
        // written.
        const ssize_t n = ::write(file.fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = "cannot write in " + folder + ": " + std::strerror(errno);
            ::unlinkat(dir.fd, temporary.c_str(), 0);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Renaming within one folder swaps the file in one step. Until then the earlier file is
    // untouched, so a failure above leaves it as it was.
    if (::renameat(dir.fd, temporary.c_str(), dir.fd, name.c_str()) != 0) {
        error = "cannot replace " + folder + "/" + name + ": " + std::strerror(errno);
        ::unlinkat(dir.fd, temporary.c_str(), 0);
        return false;
    }
    return true;
}

std::optional<std::string> ReadSmallFile(const std::string& path, size_t maxBytes)
{
    // O_NONBLOCK: a fifo planted in place of a record must not hang the reader.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0) return std::nullopt;
    struct stat st {};
    // The open file is examined, not the path, so what is checked is also what is read. A size of
    // exactly maxBytes is accepted.
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > maxBytes)
        return std::nullopt;
    std::string content(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::read(file.fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        // The file became shorter since fstat; what was read is returned, cut to its real length
        // below.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    content.resize(done);
    return content;
}

void RemoveFile(const std::string& folder, const std::string& name)
{
    ::unlink((folder + "/" + name).c_str());
}

long long NowUnixMs()
{
    using namespace std::chrono;
    // Wall-clock time, comparable between processes, but it can jump when the clock is set, so it
    // does not suit measuring durations.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
