#include "tools/vcard/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vcard {

namespace {

std::vector<std::string> components(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start) parts.push_back(path.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

} // namespace

int openLogFile(const std::string& path, std::string& error)
{
    const auto failed = [&](const std::string& cause) {
        error = "cannot write " + path + ": " + cause;
        return -1;
    };
    const auto parts = components(path);
    if (parts.empty() || path.back() == '/') return failed("not a file name");

    // Walk the folders one at a time, each opened relative to the last and
    // refused if it is a symbolic link.
    int folder = ::open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return failed(std::strerror(errno));
    const bool absolute = path[0] == '/';
    std::string walked; // the path up to this folder, for messages
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        walked += (i == 0 && !absolute ? "" : "/") + parts[i];
        struct stat st {};
        if (::fstatat(folder, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int cause = errno;
            ::close(folder);
            return failed(walked + ": " + std::strerror(cause));
        }
        if (S_ISLNK(st.st_mode)) {
            ::close(folder);
            return failed(walked + " is a symbolic link");
        }
        // O_NOFOLLOW still: a link swapped in since the check fails here.
        const int next = ::openat(folder, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int cause = errno;
        ::close(folder);
        if (next < 0) return failed(walked + ": " + std::strerror(cause));
        folder = next;
    }

    // O_NONBLOCK: a FIFO must not block the open; it is refused below.
    const int fd = ::openat(folder, parts.back().c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    const int cause = errno;
    ::close(folder);
    if (fd < 0) {
        return failed(cause == ELOOP   ? "it is a symbolic link"
                      : cause == ENXIO ? "not a regular file" // a pipe or socket nobody reads
                                       : std::strerror(cause));
    }
    struct stat st {};
    std::string refused;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) refused = "not a regular file";
    else if (st.st_nlink > 1) refused = "it has other hard links";
    else if (::fcntl(fd, F_SETFL, 0) != 0) refused = std::strerror(errno);
    if (!refused.empty()) {
        ::close(fd);
        return failed(refused);
    }
    return fd;
}

} // namespace vcard
