#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// What /proc/PID/task/TID tells of one thread: its state letter from stat
// and the number of the system call it is in from syscall (x86-64 numbers;
// -1 when it is in none, or runs on another CPU at that moment).
struct ThreadInProc {
    pid_t tid = 0;
    char state = '?';
    long syscall = -1;
};

inline std::vector<ThreadInProc> ThreadsOf(pid_t pid)
{
    namespace fs = std::filesystem;
    std::vector<ThreadInProc> threads;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        ThreadInProc thread;
        try {
            thread.tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
        } catch (...) {
            continue;
        }
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')'); // the name may hold spaces
        if (close == std::string::npos || close + 2 >= line.size()) continue;
        thread.state = line[close + 2];
        std::ifstream syscall(task.path() / "syscall");
        long number = -1;
        if (syscall >> number) thread.syscall = number;
        threads.push_back(thread);
    }
    return threads;
}

// "D in syscall 1" (a held write), "S in syscall 202" (idle), or "gone".
inline std::string ThreadStateText(pid_t pid, pid_t tid)
{
    for (const auto& thread : ThreadsOf(pid))
        if (thread.tid == tid) return std::string(1, thread.state) + " in syscall " + std::to_string(thread.syscall);
    return "gone";
}

inline constexpr long kSyscallWrite = 1;
inline constexpr long kSyscallFutex = 202;

// How many threads of process pid sit in write(2) in uninterruptible sleep:
// on a USB card, reports that the card has not taken and usbhid still holds
// (it gives up after 5 s).
inline int ThreadsInKernelWrite(pid_t pid)
{
    int held = 0;
    for (const auto& thread : ThreadsOf(pid))
        if (thread.state == 'D' && thread.syscall == kSyscallWrite) ++held;
    return held;
}

// The threads of process pid found in uninterruptible sleep in write(2), as
// ThreadsInKernelWrite counts them.
inline std::vector<pid_t> ThreadIdsInKernelWrite(pid_t pid)
{
    std::vector<pid_t> ids;
    for (const auto& thread : ThreadsOf(pid))
        if (thread.state == 'D' && thread.syscall == kSyscallWrite) ids.push_back(thread.tid);
    return ids;
}

// Whether thread tid of process pid sleeps in futex(2): a helper thread
// that waits on its condition variable for the next call, with nothing of
// an earlier call left on it. Leaving the D state is not enough to say that
// a write has ended: once usbhid gives up, the thread is runnable (R) in
// write(2) until the scheduler lets it return, and only then does the
// program learn that the report is gone.
inline bool ThreadWaitsOnFutex(pid_t pid, pid_t tid)
{
    for (const auto& thread : ThreadsOf(pid))
        if (thread.tid == tid) return thread.state == 'S' && thread.syscall == kSyscallFutex;
    return false;
}
