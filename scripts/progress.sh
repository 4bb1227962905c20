# Sourced by the build scripts: run_step runs one long step of a build with
# its whole output in a log file, and shows on stderr what the step is doing
# instead:
#
#   . scripts/progress.sh
#   run_step LOG LABEL COMMAND [ARG...]     (COMMAND may be a shell function;
#                                           call it as a plain command, not
#                                           beside || or &&, where bash
#                                           ignores set -e inside it)
#
# - "LABEL ..." when the step starts, "LABEL: done in N s" when it ends.
# - The build tool's own counter, from lines such as ninja's "[12/3456] ..."
#   or CMake's "[ 42%] ...": on a terminal as one line that updates itself,
#   otherwise as plain lines, one for each further tenth of the work.
# - On failure "LABEL failed", the last 40 lines of LOG and its path; the
#   status returned is the command's.
#
# The output is appended to LOG, so one log can hold all the steps.
run_step() {
    local log="$1" label="$2"
    shift 2
    local tty=0 start status
    [ -t 2 ] && tty=1
    start=$(date +%s)
    echo "$label ..." >&2
    echo "=== $label: $*" >>"$log"

    # The command's output goes to the log line by line, and the counter is read
    # from the same lines. PIPESTATUS keeps the command's own exit status.
    set +e
    ( set -e; "$@" ) 2>&1 | {
        last_tenth=-1
        shown=0
        while IFS= read -r line; do
            printf '%s\n' "$line" >>"$log"
            done_count="" total="" percent=""
            if [[ "$line" =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
                done_count=${BASH_REMATCH[1]}
                total=${BASH_REMATCH[2]}
                [ "$total" -gt 0 ] && percent=$(( done_count * 100 / total ))
            elif [[ "$line" =~ ^\[\ *([0-9]+)%\] ]]; then
                percent=${BASH_REMATCH[1]}
            fi
            [ -n "$percent" ] || continue
            if [ -n "$total" ]; then
                text="$label: $done_count of $total ($percent%)"
            else
                text="$label: $percent%"
            fi
            if [ "$tty" -eq 1 ]; then
                printf '\r\033[K%s' "$text" >&2
                shown=1
            elif [ $(( percent / 10 )) -gt "$last_tenth" ]; then
                last_tenth=$(( percent / 10 ))
                printf '%s\n' "$text" >&2
            fi
        done
        [ "$shown" -eq 1 ] && printf '\n' >&2
        exit 0
    }
    status=${PIPESTATUS[0]}
    set -e

    if [ "$status" -ne 0 ]; then
        {
            echo "$label failed (exit status $status); the last lines of $log:"
            tail -n 40 "$log" | sed 's/^/  /'
            echo "The whole log: $log"
        } >&2
        return "$status"
    fi
    echo "$label: done in $(( $(date +%s) - start )) s" >&2
}
