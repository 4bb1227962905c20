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

# Milliseconds as seconds with three decimals.
rig_seconds() { printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)); }

# The qemu program and the KVM device node. Tests point them at a stand-in
# qemu and at a file of their own, to play a machine whose KVM is broken.
RIG_QEMU="${QUENDRIX_RIG_QEMU:-qemu-system-x86_64}"
RIG_KVM_DEVICE="${QUENDRIX_RIG_KVM_DEVICE:-/dev/kvm}"

# What qemu prints when KVM cannot run the guest. On a KVM internal error
# qemu does not exit: it stops the guest and waits, so the boot is ended as
# soon as one of these lines shows up instead of running into the time-out.
RIG_KVM_ERRORS='KVM internal error|emulation failure|failed to initialize kvm|Could not access KVM kernel module|KVM: entry failed|kvm run failed'

# qemu's own error lines in LOG, joined on one line for a message: the lines
# that say what went wrong (not a register dump), else the last few lines.
rig_qemu_errors() {
    local lines
    lines="$(grep -iE 'error|fail|cannot|could not|unable|invalid|denied|no such|not supported|unsupported' "$1" 2>/dev/null | head -n 4)" || true
    [ -n "$lines" ] || lines="$(grep -v '^[[:space:]]*$' "$1" 2>/dev/null | tail -n 3)" || true
    [ -n "$lines" ] || lines="(qemu printed nothing)"
    printf '%s' "$lines" | tr -s '\r\n' '  ' | sed 's/ *$//'
}

# The guest kernel's panic line in the console file CONSOLE, if it panicked.
rig_guest_panic() {
    grep -m 1 -o 'Kernel panic.*' "$1" 2>/dev/null | tr -d '\r' || true
}

RIG_QEMU_PID=""
# A qemu still running when the runner ends (on an error, Ctrl+C or a TERM
# signal) is ended with it; the host-side time-out bounds it in any case.
rig_end_qemu() {
    if [ -n "$RIG_QEMU_PID" ]; then
        kill "$RIG_QEMU_PID" 2>/dev/null || true
        RIG_QEMU_PID=""
    fi
}
trap rig_end_qemu EXIT
trap 'exit 143' TERM INT

# rig_boot WORK JOB ACCEL TIMEOUT MEMORY
# Boots the prepared kernel (WORK) with the job folder JOB as the guest's
# /rig share, on ACCEL (kvm or tcg), within TIMEOUT seconds. qemu's output
# goes to JOB/qemu.log, the guest's console to JOB/console. Sets RIG_QEMU_RC
# to qemu's exit status (124 when the time-out ended it). When qemu reports
# that KVM cannot run the guest, ends it at once and creates JOB/kvm-failed.
rig_boot() {
    local work="$1" job="$2" accel="$3" timeout_s="$4" memory="$5" qemu_accel
    case "$accel" in
        kvm) qemu_accel=kvm ;;
        tcg) qemu_accel="tcg,tb-size=64" ;;
        *) rig_fail "unknown accelerator $accel" ;;
    esac
    # no_timer_check: on a busy host TCG can starve the guest's vCPU while
    # the kernel checks that the timer interrupt arrives through the IO-APIC,
    # and the kernel then panics ("IO-APIC + timer doesn't work!").
    timeout --kill-after=5 "$timeout_s" "$RIG_QEMU" \
        -accel "$qemu_accel" -cpu max -smp 1 -m "$memory" \
        -nodefaults -display none -no-reboot -net none -monitor none \
        -serial "file:$job/console" \
        -kernel "$work/vmlinux" -initrd "$work/initramfs.cpio" \
        -append "console=ttyS0 quiet loglevel=3 panic=-1 no_timer_check rdinit=/init" \
        -fsdev local,id=root,path=/,security_model=none,readonly=on,multidevs=remap \
        -device virtio-9p-pci,fsdev=root,mount_tag=root \
        -fsdev "local,id=rig,path=$job,security_model=none" \
        -device virtio-9p-pci,fsdev=rig,mount_tag=rig \
        </dev/null >"$job/qemu.log" 2>&1 &
    RIG_QEMU_PID=$!
    if [ "$accel" = kvm ]; then
        while kill -0 "$RIG_QEMU_PID" 2>/dev/null; do
            if grep -qE "$RIG_KVM_ERRORS" "$job/qemu.log" 2>/dev/null; then
                : >"$job/kvm-failed"
                kill "$RIG_QEMU_PID" 2>/dev/null || true
                break
            fi
            sleep 0.2
        done
        # qemu may also have said it and exited between two looks.
        grep -qE "$RIG_KVM_ERRORS" "$job/qemu.log" 2>/dev/null && : >"$job/kvm-failed"
    fi
    RIG_QEMU_RC=0
    wait "$RIG_QEMU_PID" || RIG_QEMU_RC=$?
    RIG_QEMU_PID=""
}

# A working KVM boots the probe in a second or two. A scenario waiting for
# the probe must still fit its CTest time-out, which leaves 30 s beyond the
# scenario's own boot.
RIG_PROBE_TIMEOUT=20

# rig_accel_decide WORK
# Sets RIG_ACCEL (kvm or tcg) and RIG_ACCEL_WHY. QUENDRIX_RIG_ACCEL=kvm or
# tcg forces one. Otherwise KVM is used only when the device node is
# writable and a short probe boot on KVM reached the guest's userland. A
# /dev/kvm alone proves nothing: on some virtual machines KVM cannot run
# Debian's kernel. The probe runs once per work folder (so once per build
# tree); its verdict is kept in WORK/accel until the qemu program, the device
# node or the kernel changes. Delete that file to probe again.
rig_accel_decide() {
    local work="$1" key qemu_path job t0 cached
    case "${QUENDRIX_RIG_ACCEL:-auto}" in
        kvm|tcg)
            RIG_ACCEL="$QUENDRIX_RIG_ACCEL"
            RIG_ACCEL_WHY="forced by QUENDRIX_RIG_ACCEL"
            return 0 ;;
        auto) ;;
        *) rig_fail "QUENDRIX_RIG_ACCEL must be kvm, tcg or auto, not '$QUENDRIX_RIG_ACCEL'" ;;
    esac
    if [ ! -w "$RIG_KVM_DEVICE" ]; then
        RIG_ACCEL=tcg
        RIG_ACCEL_WHY="no writable $RIG_KVM_DEVICE"
        return 0
    fi

    # One probe at a time; the others wait for its verdict.
    exec 8>"$work/.accel.lock"
    flock 8
    qemu_path="$(command -v "$RIG_QEMU" || echo "$RIG_QEMU")"
    key="$qemu_path $RIG_KVM_DEVICE $KVER"
    if [ -f "$work/accel" ] && [ "$(sed -n 's/^key: //p' "$work/accel")" = "$key" ]; then
        read -r cached <"$work/accel"
        if [ "$cached" = kvm ] || [ "$cached" = tcg ]; then
            RIG_ACCEL="$cached"
            RIG_ACCEL_WHY="$(sed -n 's/^why: //p' "$work/accel") (decided earlier in this build tree)"
            exec 8>&-
            return 0
        fi
    fi

    rig_log "probing KVM with a short boot (up to $RIG_PROBE_TIMEOUT s)"
    mkdir -p "$work/jobs"
    job="$(mktemp -d "$work/jobs/probe.XXXXXX")"
    chmod 755 "$job"
    printf '#!/bin/bash\n: >/rig/booted\nsync\necho o >/proc/sysrq-trigger\nsleep 30\n' >"$job/job"
    t0=$(rig_now_ms)
    rig_boot "$work" "$job" kvm "$RIG_PROBE_TIMEOUT" 256
    if [ -f "$job/booted" ] && [ ! -f "$job/kvm-failed" ]; then
        RIG_ACCEL=kvm
        RIG_ACCEL_WHY="a probe boot on KVM reached the guest in $(rig_seconds $(( $(rig_now_ms) - t0 ))) s"
    elif [ -f "$job/kvm-failed" ]; then
        RIG_ACCEL=tcg
        RIG_ACCEL_WHY="KVM cannot run the guest here, qemu said: $(rig_qemu_errors "$job/qemu.log")"
    elif [ "$RIG_QEMU_RC" -eq 124 ]; then
        RIG_ACCEL=tcg
        RIG_ACCEL_WHY="the KVM probe did not boot within $RIG_PROBE_TIMEOUT s"
    else
        RIG_ACCEL=tcg
        RIG_ACCEL_WHY="the KVM probe failed (qemu exit status $RIG_QEMU_RC): $(rig_qemu_errors "$job/qemu.log")"
    fi
    rm -rf "$job"
    rig_accel_record "$work" "$RIG_ACCEL" "$RIG_ACCEL_WHY" "$key"
    exec 8>&-
}

# rig_accel_record WORK ACCEL WHY [KEY]: keeps a verdict for later runs.
rig_accel_record() {
    local key="${4:-}"
    [ -n "$key" ] || key="$(sed -n 's/^key: //p' "$1/accel" 2>/dev/null)"
    printf '%s\nkey: %s\nwhy: %s\n' "$2" "$key" "$3" >"$1/accel.tmp"
    mv "$1/accel.tmp" "$1/accel"
}
