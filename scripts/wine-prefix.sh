# Sourced by the scripts that run the Windows build under Wine:
#
#   start_wine_prefix WORK
#
# makes a Wine prefix of its own in WORK/wine (exported as WINEPREFIX, with Wine quiet and without
# offers to install Mono or Gecko), gives it the fonts Wine ships (Debian installs them where Wine
# 8 does not look), lets Wine draw the windows' frames itself, so that a window's outer rectangle
# is its X window, and starts that prefix's wineserver for good, so that every program started in
# it finds it ready. Needs DISPLAY. A prefix that cannot be made or started is removed and made
# once more; if that fails too, one line on stderr says which step failed, the last lines of
# Wine's log follow, and the function returns non-zero.
#
#   stop_wine_prefix
#
# ends that wineserver and every Wine program still running in the prefix; the caller removes WORK.
try_wine_prefix() {
    local log=$1/wine.log
    # Creating the prefix asks for the 32-bit half of Wine, which a 64-bit program does not need.
    step="wineboot --init" && wine wineboot --init >"$log" 2>&1 &&
        step="copying Wine's fonts" && cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" &&
        step="reg add" && wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N \
        /f >>"$log" 2>&1 &&
        { wineserver -k 2>/dev/null || true; } &&
        step="wineserver -w" && wineserver -w >>"$log" 2>&1 &&
        step="wineserver -p" && wineserver -p >>"$log" 2>&1 &&
        # The first program of a session starts Wine's services, which would inherit the pipes of
        # whoever started it (ctest's, say) and keep them open: start them here instead.
        step="the first program (wine cmd)" && wine cmd /c exit >>"$log" 2>&1
}

start_wine_prefix() {
    export WINEPREFIX=$1/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    local attempt step=
    for attempt in 1 2; do
        try_wine_prefix "$1" && return 0
        wineserver -k 2>/dev/null || true
        if ((attempt == 1)); then
            echo "Note: the Wine prefix failed at $step; making it once more." >&2
            rm -rf "$WINEPREFIX"
        fi
    done
    echo "FAIL: the Wine prefix in $WINEPREFIX failed twice, at $step" >&2
    tail -n 5 "$1/wine.log" | sed 's/^/  /' >&2
    return 1
}

stop_wine_prefix() {
    [[ -n "${WINEPREFIX:-}" ]] || return 0
    wineserver -k 2>/dev/null || true
}
