/*
 * Takes a card's output lease by locking its device node with flock, and finds out who holds it.
 * take() opens and locks the node first, then writes a JSON record naming this process. holderOf()
 * goes from the node's device and inode to a pid in /proc/locks, and from there to a record that
 * must agree with that pid and inode. The lock alone decides who has the lease; the record adds a
 * name and a time. Both sides build the record's file name with the same helper, so they find each
 * other by node path.
 */
#include "session/output_lease.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include <nlohmann/json.hpp>

#include "session/sent_outputs.h"
#include "session/state_files.h"

namespace {

std::string leaseRecordName(const std::string& nodePath)
{
    return "lease-" + NodeFileName(nodePath) + ".json";
}

std::string baseName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// /proc files report size 0: read as a stream.
std::string readProcText(const char* path)
{
    // A file that cannot be opened gives an empty text, just like an empty file, so callers then
    // see no locks, arguments or name.
    FILE* file = std::fopen(path, "re");
    if (!file) return {};
    std::string text;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    return text;
}

std::string kernelNameOf(pid_t pid)
{
    std::string name = readProcText(("/proc/" + std::to_string(pid) + "/comm").c_str());
    while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
    return name;
}

bool processExists(pid_t pid)
{
    // Signal 0 delivers nothing and only checks the pid. EPERM means that the process exists but
    // may not be signalled by this user, so it counts as existing.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

} // namespace

std::optional<pid_t> FlockHolderIn(const std::string& procLocks, dev_t fsDevice, ino_t inode)
{
    // "1: FLOCK  ADVISORY  WRITE 4242 00:05:123 0 EOF"; waiters are listed
    // after the lock they wait for as "1: -> FLOCK ...".
    std::istringstream lines(procLocks);
    std::string line;
    char wanted[64];
    // Must match the kernel's spelling exactly, since it is compared as text: device numbers in
    // hex with at least two digits, the inode in decimal. Device 0:5 with inode 123 gives
    // "00:05:123".
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(fsDevice), minor(fsDevice),
                  static_cast<unsigned long long>(inode));
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string id, kind, advisory, access, pid, where;
        if (!(words >> id >> kind >> advisory >> access >> pid >> where)) continue;
        // On a waiter's line the second word is "->", so kind is not "FLOCK" and the line is
        // skipped here.
        if (kind != "FLOCK" || access != "WRITE" || where != wanted) continue;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        return static_cast<pid_t>(std::stol(pid));
    }
    return std::nullopt;
}

std::string ThisProgramName()
{
    const std::string cmdline = readProcText("/proc/self/cmdline");
    std::vector<std::string> args;
    // Each argument ends with a NUL: "python3\0run.py\0" gives two, and the loop ends once start
    // reaches the end of the text, without adding an empty third.
    for (size_t start = 0; start < cmdline.size();) {
        const auto end = cmdline.find('\0', start);
        args.push_back(cmdline.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (args.empty()) return kernelNameOf(getpid());
    std::string name = baseName(args[0]);
    // A prefix test, so "python3.11" matches as well. "python3 -u tools/run.py --fast" becomes
    // "python3 run.py": -u is passed over and the first word without a dash ends the search.
    if (name.rfind("python", 0) == 0) {
        // The script or module it runs: "python3 run.py", "python3 -m pytest".
        for (size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "-m" && i + 1 < args.size()) return name + " -m " + args[i + 1];
            if (args[i] == "-c") return name + " -c";
            if (!args[i].empty() && args[i][0] != '-') return name + " " + baseName(args[i]);
        }
    }
    return name;
}

OutputLease::OutputLease(int fd, std::string nodePath, std::string recordFolder, std::string recordName)
    : fd_(fd), nodePath_(std::move(nodePath)), recordFolder_(std::move(recordFolder)), recordName_(std::move(recordName))
{
}

OutputLease::~OutputLease()
{
    // The record goes while the lock is still held. After the close another program could take the
    // lease and write a record of the same name, which this would then delete.
    if (!recordFolder_.empty()) RemoveFile(recordFolder_, recordName_);
    ::close(fd_);
}

std::unique_ptr<OutputLease> OutputLease::take(const std::string& nodePath, const std::string& program,
                                               const std::string& stateBase, Result& result,
                                               std::optional<LeaseHolder>& holder, std::string& error)
{
    holder.reset();
    // Close-on-exec keeps the descriptor out of programs started later by exec, which would
    // otherwise hold the lock beyond this lease.
    const int fd = ::open(nodePath.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Saved at once, because later calls may change errno.
        const int e = errno;
        error = nodePath + ": " + std::strerror(e);
        result = (e == EACCES || e == EPERM || e == EROFS) ? Result::NoAccess
                 : (e == ENOENT || e == ENODEV || e == ENXIO) ? Result::Gone
                                                              : Result::Failed;
        return nullptr;
    }
    // flock locks belong to the open file, not to the process, so a second take() of the same node
    // within one program is refused too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) {
            // May find nobody, for instance when the lock was let go in between; the result is
            // Held all the same.
            holder = holderOf(nodePath, stateBase);
            error = nodePath + ": its outputs are leased" + (holder ? " to " + DescribeHolder(*holder) : std::string());
            result = Result::Held;
        } else {
            error = nodePath + ": " + std::strerror(e);
            result = Result::Failed;
        }
        return nullptr;
    }

    // The record only names the holder: without it the lease holds all the
    // same, and the kernel still tells the pid.
    std::string folderError;
    std::string folder = OwnStateFolder(stateBase, folderError).value_or(std::string());
    const std::string name = leaseRecordName(nodePath);
    if (!folder.empty()) {
        struct stat st {};
        ::fstat(fd, &st);
        nlohmann::json json;
        json["pid"] = static_cast<long long>(getpid());
        json["program"] = program;
        json["since_ms"] = NowUnixMs();
        json["node"] = nodePath;
        json["inode"] = static_cast<unsigned long long>(st.st_ino);
        std::string writeError;
        // An empty folder tells the destructor that there is no record to remove.
        if (!ReplaceFile(folder, name, json.dump() + "\n", writeError)) folder.clear();
    }
    result = Result::Taken;
    return std::unique_ptr<OutputLease>(new OutputLease(fd, nodePath, std::move(folder), name));
}

std::optional<LeaseHolder> OutputLease::holderOf(const std::string& nodePath, const std::string& stateBase)
{
    struct stat node {};
    if (::stat(nodePath.c_str(), &node) != 0) return std::nullopt;
    // st_dev is the file system that the node lies on, not the device it stands for (st_rdev); the
    // lock list identifies files by the former.
    const auto pid = FlockHolderIn(readProcText("/proc/locks"), node.st_dev, node.st_ino);
    if (!pid) return std::nullopt;

    LeaseHolder holder;
    holder.pid = *pid;
    // The list names the process that took the lock, even when only a copy of its descriptor keeps
    // it alive. A dead pid on a held lock therefore means that the holder has ended.
    holder.ended = !processExists(*pid);
    const std::string name = leaseRecordName(nodePath);
    for (const auto& folder : TrustedStateFolders(stateBase)) {
        const auto text = ReadSmallFile(folder + "/" + name);
        if (!text) continue;
        // Parsing without exceptions: broken text comes back as discarded, and the next folder is
        // tried.
        const auto json = nlohmann::json::parse(*text, nullptr, false);
        if (json.is_discarded() || !json.is_object()) continue;
        // A record of another holder, or of this node before it was made
        // anew, is stale.
        if (json.value("pid", 0LL) != static_cast<long long>(*pid)) continue;
        if (json.value("inode", 0ULL) != static_cast<unsigned long long>(node.st_ino)) continue;
        if (json.contains("program") && json["program"].is_string()) holder.program = json["program"].get<std::string>();
        if (json.contains("since_ms") && json["since_ms"].is_number_integer())
            holder.sinceUnixMs = json["since_ms"].get<long long>();
        break;
    }
    // The fallback needs a living process, as its name is read from /proc.
    if (holder.program.empty() && !holder.ended) holder.program = kernelNameOf(*pid);
    return holder;
}
