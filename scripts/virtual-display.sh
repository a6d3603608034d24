# Sourced by the scripts that need a display of their own, whether or not a desktop runs:
#
#   start_virtual_display WORK [openbox]
#
# starts Xvfb (1280x1024, 24 bits, 96 dpi, no TCP) on the first free display number, exports
# DISPLAY, and with "openbox" also starts openbox and waits until it manages the screen. Logs go
# to WORK; the processes' ids are appended to the `pids` array, which the caller may add its own
# to. A server or window manager that does not come up is ended and started once more; if it
# fails again, one line on stderr names it and says why, the last lines of its log follow, and the
# function returns non-zero.
#
#   stop_processes
#
# ends what is in `pids`, the last started first (the program, the window manager, the server):
# the caller's clean-up.
pids=()
stop_processes() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
}

# One try: Xvfb, then the window manager if asked for. On failure, `why` says what failed.
try_virtual_display() {
    local work=$1 manager=$2 _
    : >"$work/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp 3>"$work/display" \
        2>"$work/xvfb.log" &
    server=$!
    pids+=("$server")
    for _ in $(seq 100); do
        [[ -s "$work/display" ]] && break
        kill -0 "$server" 2>/dev/null || break
        sleep 0.1
    done
    if [[ ! -s "$work/display" ]]; then
        why="Xvfb did not start ($(kill -0 "$server" 2>/dev/null && echo "no display number \
within 10 s" || echo "it exited"))"
        log=$work/xvfb.log
        return 1
    fi
    DISPLAY=":$(head -n1 "$work/display")"
    export DISPLAY
    [[ "$manager" == openbox ]] || return 0

    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    manager_pid=$!
    pids+=("$manager_pid")
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        kill -0 "$manager_pid" 2>/dev/null || break
        sleep 0.1
    done
    why="openbox did not start on $DISPLAY ($(kill -0 "$manager_pid" 2>/dev/null &&
        echo "it manages no screen after 10 s" || echo "it exited"))"
    log=$work/openbox.log
    return 1
}

start_virtual_display() {
    local work=$1 manager=${2:-} server= manager_pid= why= log= attempt
    for attempt in 1 2; do
        try_virtual_display "$work" "$manager" && return 0
        # What this try started goes before the next one.
        if [[ -n "$manager_pid" ]]; then kill "$manager_pid" 2>/dev/null || true; fi
        kill "$server" 2>/dev/null || true
        wait "$server" $manager_pid 2>/dev/null || true
        if ((attempt == 1)); then
            echo "Note: $why; trying once more." >&2
            mv "$log" "$log.first"
        fi
        manager_pid=
    done
    echo "FAIL: $why" >&2
    tail -n 5 "$log" | sed 's/^/  /' >&2
    return 1
}
