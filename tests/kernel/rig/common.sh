# Shared by the host-side rig scripts (sourced, not run).
#
# Exit statuses: 0 passed, 77 skipped (the rig cannot be built or booted on
# this machine), anything else failed. On CI (CI=true) a skip is a failure:
# the kernel tests must run there.

RIG_SKIP=77

rig_log() { printf 'rig: %s\n' "$*" >&2; }

rig_fail() {
    rig_log "FAILED: $*"
    exit 1
}

# The rig cannot work on this machine: skip, or fail on CI.
rig_skip() {
    if [ "${CI:-}" = "true" ]; then
        rig_log "cannot run on CI, which must run these tests: $*"
        exit 1
    fi
    rig_log "SKIPPED: $*"
    exit "$RIG_SKIP"
}

rig_need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || rig_skip "'$tool' is missing (scripts/deps installs it)"
    done
}

# Milliseconds since the epoch.
rig_now_ms() { date +%s%3N; }
