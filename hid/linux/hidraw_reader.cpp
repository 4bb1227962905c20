#include "hid/linux/hidraw_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "hid/linux/hidraw_node.h"

HidrawReader::HidrawReader(int fd, bool usesReportIds) : fd_(fd), usesReportIds_(usesReportIds) {}

HidrawReader::~HidrawReader()
{
    ::close(fd_);
}

int HidrawReader::openNode(const std::string& path)
{
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
}

int HidrawReader::readNode(uint8_t* data, size_t length, int timeoutMs)
{
    if (timeoutMs != 0) {
        pollfd node{fd_, POLLIN, 0};
        const int ready = ::poll(&node, 1, timeoutMs);
        if (ready < 0) return errno == EINTR ? 0 : -1;
        if (ready == 0) return 0;
        // hidraw reports a device that went away as POLLERR | POLLHUP.
        if (!(node.revents & POLLIN)) return -1;
    }
    // The node does not block: nothing there is EAGAIN, and a device that
    // went away with nothing left to read is EIO.
    const ssize_t n = ::read(fd_, data, length);
    if (n < 0) return errno == EINTR || errno == EAGAIN ? 0 : -1;
    return static_cast<int>(n);
}

int HidrawReader::read(uint8_t* buffer, size_t size, int timeoutMs)
{
    return readReportIdFirst(buffer, size, usesReportIds_, [this, timeoutMs](uint8_t* data, size_t length) {
        return readNode(data, length, timeoutMs);
    });
}

int HidrawReader::readWatchingQueue(uint8_t* buffer, size_t size, int timeoutMs, bool& droppedBefore)
{
    return readReportIdFirst(buffer, size, usesReportIds_, [&](uint8_t* data, size_t length) {
        return ::readWatchingQueue(queue_, timeoutMs, droppedBefore,
                                   [&](int waitMs) { return readNode(data, length, waitMs); });
    });
}

WriteResult HidrawReader::write(const uint8_t*, size_t)
{
    return WriteResult::Failed;
}
