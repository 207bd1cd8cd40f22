# Sourced by the end-to-end runner and the desktop benchmarks: a private X
# server and a fresh user for the app, so nothing from the developer's session
# leaks in or out. The caller runs its program under dbus-run-session.
#
#   start_virtual_session <scratch folder> <Xvfb log file>
#     Starts Xvfb (it picks a free display and writes it to fd 3), exports
#     DISPLAY, HOME and the XDG folders below the scratch folder. Returns
#     non-zero when the server does not come up.
#   stop_virtual_session
#     Ends the server; safe to call more than once.

xvfb_pid=""

start_virtual_session() {
  local scratch="$1" log="$2"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$scratch/display" >"$log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -s "$scratch/display" ]] && break
    sleep 0.1
  done
  [[ -s "$scratch/display" ]] || return 1
  export DISPLAY=":$(tr -d '[:space:]' <"$scratch/display")"

  export HOME="$scratch/home"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
  export XDG_RUNTIME_DIR="$scratch/runtime"
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  export GDK_BACKEND=x11 NO_AT_BRIDGE=1
}

stop_virtual_session() {
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  fi
}
