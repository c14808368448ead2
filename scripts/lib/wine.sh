# Running the Windows program on Linux: a Wine prefix inside the build tree,
# and a virtual X display when there is none to use.
# shellcheck shell=bash

TAMREL_RUN_PACKAGES=(wine wine64 wine32:i386 fonts-wine xvfb xdotool imagemagick)
TAMREL_DESKTOP_SIZE=640x480

# tamrel_wine_env BUILD_DIR: the environment of every Wine command. Nothing
# of the user's own Wine prefix or home is touched.
tamrel_wine_env() {
    export WINEPREFIX="$1/wine-prefix"
    export WINEARCH=win64
    export WINEDEBUG=-all
    # Without these, making the prefix offers to download Mono and Gecko.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    # The Russian ANSI code page (1251), so that the boxes read as Russian.
    # TAMREL_WINE_LOCALE=C.UTF-8 instead suits a program that passes Cyrillic
    # file names: without a generated glibc locale for ru_RU, Wine cannot
    # turn them into Unix names.
    { export LC_ALL=${TAMREL_WINE_LOCALE:-ru_RU.UTF-8}; } 2>/dev/null  # no glibc locale needed: Wine reads the name
    unset WINESERVER WINELOADER
}

# tamrel_wine_registry DESKTOP: writes the prefix's settings. DESKTOP "yes"
# draws the windows in a Wine virtual desktop (title bars and frames drawn by
# Wine, as on a display with no window manager); "no" leaves them to the
# display's own window manager.
tamrel_wine_registry() {
    local reg="$WINEPREFIX/tamrel.reg"
    {
        printf 'REGEDIT4\r\n\r\n'
        # With no window manager, hiding a window waits 2 s for one; unmanaged
        # windows do not wait.
        printf '[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n"Managed"="%s"\r\n\r\n' \
            "$([[ $1 == yes ]] && echo N || echo Y)"
        if [[ $1 == yes ]]; then
            # A desktop named in the registry (rather than "explorer /desktop")
            # lets "wine program.exe" return the program's own exit status.
            printf '[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]\r\n"Desktop"="Default"\r\n\r\n'
            printf '[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\r\n"Default"="%s"\r\n\r\n' "$TAMREL_DESKTOP_SIZE"
        else
            printf '[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]\r\n"Desktop"=-\r\n\r\n'
        fi
    } >"$reg"
    wine regedit /S "$reg" >/dev/null 2>&1 || return 1
}

# tamrel_wine_prefix: makes the prefix on first use.
tamrel_wine_prefix() {
    [[ -f $WINEPREFIX/.tamrel-ready ]] && return 0
    tamrel_say "making the Wine prefix $WINEPREFIX (15 to 60 s, once)"
    mkdir -p "$WINEPREFIX"
    if ! wineboot -i >"$WINEPREFIX/wineboot.log" 2>&1 || ! wineserver -w; then
        tail -n 20 "$WINEPREFIX/wineboot.log" >&2
        tamrel_die "Wine could not make its prefix; see $WINEPREFIX/wineboot.log. Removing $WINEPREFIX and running again may help."
    fi
    tamrel_wine_share_files
    touch "$WINEPREFIX/.tamrel-ready"
}

# tamrel_wine_share_files: a prefix holds over a gigabyte of Wine's own
# DLLs, byte for byte those of every other prefix; the new prefix shares
# them, as hard links, with the finished prefixes of the build trees beside
# its own. Wine replaces such a file rather than writing into it.
# Prefixes made side by side take turns, so that no two link the same file.
tamrel_wine_share_files() {
    local root others=() other
    root=$(dirname "$(dirname "$WINEPREFIX")")
    (
        flock 9
        for other in "$root"/*/wine-prefix*; do
            [[ $other != "$WINEPREFIX" && -f $other/.tamrel-ready ]] && others+=("$other/drive_c/windows")
        done
        ((${#others[@]})) || exit 0
        hardlink --quiet --content --minimum-size 64K "$WINEPREFIX/drive_c/windows" "${others[@]}" || true
    ) 9>"$root/.wine-prefixes.lock"
}

# tamrel_start_xvfb DIR: starts a virtual display on a free number, waits
# until it accepts clients, exports DISPLAY and writes the server's pid to
# DIR/xvfb.pid.
tamrel_start_xvfb() {
    local dir=$1 fifo number
    mkdir -p "$dir"
    fifo="$dir/xvfb.displayfd"
    rm -f "$fifo"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 "${TAMREL_DESKTOP_SIZE}x24" -nolisten tcp 3>"$fifo" >"$dir/xvfb.log" 2>&1 &
    echo $! >"$dir/xvfb.pid"
    # Xvfb writes the display number once it is ready.
    if ! read -r -t 20 number <"$fifo"; then
        kill "$(cat "$dir/xvfb.pid")" 2>/dev/null
        tamrel_die "the virtual display (Xvfb) did not start; see $dir/xvfb.log"
    fi
    rm -f "$fifo"
    export DISPLAY=":$number"
}
