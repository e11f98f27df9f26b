# Sourced by the Wine scripts: a private 32-bit Wine prefix under an X server
# of its own (Xvfb), all removed again when the script exits.
#   wine_session TAG WIDTHxHEIGHT   sets $work (a fresh temporary folder),
#                                   WINEPREFIX and DISPLAY, boots the prefix
#                                   and gives it Wine's own fonts
#   wine_pids+=($!)                 background programs to stop at exit
wine_pids=()
xvfb_pid=""

wine_session_end() {
  local pid
  for pid in "${wine_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver -k >/dev/null 2>&1 || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}

wine_session() {
  local tag=$1 screen=$2
  work=$(mktemp -d "/tmp/tkdrv-$tag.XXXXXX")
  export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml="
  trap wine_session_end EXIT
  local display=99
  while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 "${screen}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$display"
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done
  mkdir -p "$WINEPREFIX"
  wineserver -p 60 >"$work/wineserver.log" 2>&1
  wineboot -i >"$work/wineboot.log" 2>&1
  # Wine's own fonts into the prefix's font folder, where every Wine process
  # finds them (the window's MS Sans Serif and Small Fonts, Marlett for the
  # caption buttons).
  cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
}
