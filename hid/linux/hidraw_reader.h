#pragma once

#include <memory>
#include <string>

#include "hid/hid_bus.h"

// A hidraw node opened for reading only, with plain read(2) and no hidapi:
// one descriptor, O_RDONLY. For programs that only watch a card's inputs
// (quendrixctl read): they need no write access and hold no handle they
// never write through.
//
// read() waits with poll() for at most its time-out and returns one report,
// report ID first as HidConnection promises; -1 once the device is gone.
// write() always fails. One thread at a time.
class HidrawReader : public HidConnection {
public:
    // Takes over fd (a hidraw node opened O_RDONLY) and closes it.
    HidrawReader(int fd, bool usesReportIds);
    ~HidrawReader() override;

    HidrawReader(const HidrawReader&) = delete;
    HidrawReader& operator=(const HidrawReader&) = delete;

    // Opens path read-only (close-on-exec, not following a symbolic link);
    // -1 with errno set on failure.
    static int openNode(const std::string& path);

    int read(uint8_t* buffer, size_t size, int timeoutMs) override;
    WriteResult write(const uint8_t* report, size_t size) override;

private:
    const int fd_;
    const bool usesReportIds_;
};
