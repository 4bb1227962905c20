#pragma once

#include <signal.h>
#include <spawn.h>

// Starts a child (posix_spawn) with SIGPIPE at its default or ignored, as
// under systemd, which starts services with SIGPIPE ignored. An ignored
// signal stays ignored across exec, so while this object lives SIGPIPE is
// ignored in this process too; for the default, POSIX_SPAWN_SETSIGDEF puts
// it back in the child. Spawn while it lives, passing attributes().
class SigpipeForChild {
public:
    explicit SigpipeForChild(bool ignored)
    {
        posix_spawnattr_init(&attributes_);
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes_, &pipeSignal);
        if (!ignored) posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &previous_);
    }
    ~SigpipeForChild()
    {
        sigaction(SIGPIPE, &previous_, nullptr);
        posix_spawnattr_destroy(&attributes_);
    }
    SigpipeForChild(const SigpipeForChild&) = delete;
    SigpipeForChild& operator=(const SigpipeForChild&) = delete;

    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
    struct sigaction previous_ {};
};
