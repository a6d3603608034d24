# Sourced by the scripts that run the Windows build under Wine:
#
#   start_wine_prefix WORK
#
# makes a Wine prefix of its own in WORK/wine (exported as WINEPREFIX, with Wine quiet and without
# offers to install Mono or Gecko), gives it the fonts Wine ships (Debian installs them where Wine
# 8 does not look), lets Wine draw the windows' frames itself, so that a window's outer rectangle
# is its X window, and starts that prefix's wineserver for good, so that every program started in
# it finds it ready. Needs DISPLAY.
#
#   stop_wine_prefix
#
# ends that wineserver and every Wine program still running in the prefix; the caller removes WORK.
start_wine_prefix() {
    export WINEPREFIX=$1/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    # Creating the prefix asks for the 32-bit half of Wine, which a 64-bit program does not need.
    wine wineboot --init >"$1/wineboot.log" 2>&1
    cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
    wineserver -k 2>/dev/null || true
    wineserver -w
    wineserver -p
    # The first program of a session starts Wine's services, which would inherit the pipes of
    # whoever started it (ctest's, say) and keep them open: start them here instead.
    wine cmd /c exit >/dev/null 2>&1
}

stop_wine_prefix() {
    [[ -n "${WINEPREFIX:-}" ]] || return 0
    wineserver -k 2>/dev/null || true
}
