#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/helpers/sigpipe_for_child.h"

extern char** environ;

// Starts the program argv[0] (a path) as a child with stdin from /dev/null,
// stdout and stderr on the descriptors given, and SIGPIPE at its default or
// ignored (see SigpipeForChild). Returns its pid; throws std::runtime_error
// naming the program when it cannot be started. The caller still owns the
// descriptors and closes its copies.
inline pid_t SpawnChild(std::vector<std::string> args, int stdoutFd, int stderrFd, bool ignoreSigpipe)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
    const SigpipeForChild childSigpipe(ignoreSigpipe);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, childSigpipe.attributes(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    return pid;
}
