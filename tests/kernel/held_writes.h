#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>

// How many threads of process pid sit in write(2) in uninterruptible sleep:
// on a USB card, reports that the card has not taken and usbhid still holds
// (it gives up after 5 s). Read from /proc/PID/task/*/stat (state D) and
// .../syscall (number 1, write, on x86-64).
inline int ThreadsInKernelWrite(pid_t pid)
{
    namespace fs = std::filesystem;
    int held = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')'); // the name may hold spaces
        if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'D') continue;
        std::ifstream syscall(task.path() / "syscall");
        long number = -1;
        if (syscall >> number && number == 1) ++held;
    }
    return held;
}
