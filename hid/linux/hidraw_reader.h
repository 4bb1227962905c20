#pragma once

#include <memory>
#include <string>

#include "hid/hid_bus.h"
#include "hid/linux/hidraw_node.h"

// A hidraw node opened for reading only, with plain read(2) and no hidapi:
// one descriptor, O_RDONLY. For programs that only watch a card's inputs
// (quendrixctl read): they need no write access and hold no handle they
// never write through.
//
// read() waits with poll() for at most its time-out and returns one report,
// report ID first as HidConnection promises; -1 once the device is gone.
// readWatchingQueue() reads without a poll while the node's queue may hold
// reports, and tells when the kernel may have dropped some
// (HidrawQueueWatch). write() always fails. One thread at a time.
class HidrawReader : public HidConnection {
public:
    // Takes over fd (a hidraw node opened O_RDONLY) and closes it.
    HidrawReader(int fd, bool usesReportIds);
    ~HidrawReader() override;

    HidrawReader(const HidrawReader&) = delete;
    HidrawReader& operator=(const HidrawReader&) = delete;

    // Opens path read-only, without blocking reads (close-on-exec, not
    // following a symbolic link); -1 with errno set on failure.
    static int openNode(const std::string& path);

    int read(uint8_t* buffer, size_t size, int timeoutMs) override;
    int readWatchingQueue(uint8_t* buffer, size_t size, int timeoutMs, bool& droppedBefore) override;
    WriteResult write(const uint8_t* report, size_t size) override;

private:
    // What hidraw delivers: a wait of at most timeoutMs (none for 0), then
    // one read.
    int readNode(uint8_t* data, size_t length, int timeoutMs);

    const int fd_;
    const bool usesReportIds_;
    HidrawQueueWatch queue_;
};
