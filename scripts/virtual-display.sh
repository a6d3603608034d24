# Sourced by the scripts that need a display of their own, whether or not a desktop runs:
#
#   start_virtual_display WORK [openbox]
#
# starts Xvfb (1280x1024, 24 bits, 96 dpi, no TCP) on the first free display number, exports
# DISPLAY, and with "openbox" also starts openbox and waits until it manages the screen. Logs go
# to WORK; the processes' ids are appended to the `pids` array, which the caller may add its own
# to.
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

start_virtual_display() {
    local work=$1 manager=${2:-}
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp 3>"$work/display" \
        2>"$work/xvfb.log" &
    pids+=($!)
    local _
    for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
    if [[ ! -s "$work/display" ]]; then
        echo "Xvfb did not start:" >&2
        cat "$work/xvfb.log" >&2
        return 1
    fi
    DISPLAY=":$(head -n1 "$work/display")"
    export DISPLAY
    [[ "$manager" == openbox ]] || return 0

    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        sleep 0.1
    done
    echo "openbox did not start:" >&2
    cat "$work/openbox.log" >&2
    return 1
}
