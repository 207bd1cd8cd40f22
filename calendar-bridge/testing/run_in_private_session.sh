#!/usr/bin/env bash
# Runs a command in a private desktop session, so tests see a calendar store of
# their own and never the user's: fresh HOME and XDG folders, GSettings kept in
# memory, and a session bus of its own on which the calendar services start by
# D-Bus activation. Usage: run_in_private_session.sh MODE COMMAND [ARGS...]
#   store        the standard session services (Evolution Data Server)
#   no-services  a session bus that offers no services at all
#   stalled      a session bus whose calendar registry starts but never answers
#   no-bus       no session bus
set -euo pipefail
mode=$1
shift

root=$(mktemp -d "${TMPDIR:-/tmp}/velmora-session.XXXXXX")
here=$(cd "$(dirname "$0")" && pwd)

# Every process of the session carries this marker in its environment (the
# bus and the services it starts inherit it), so the ones still running when
# the command ends are found by it and stopped, by process id.
marker="VELMORA_PRIVATE_SESSION=$root"
stop_session() {
  local signal pid
  for signal in TERM KILL; do
    for pid in $(grep -lzxF "$marker" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3); do
      kill "-$signal" "$pid" 2>/dev/null || true
    done
    sleep 0.2
  done
  rm -rf "$root"
}
trap stop_session EXIT
mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/runtime" "$root/empty"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache"
export XDG_RUNTIME_DIR="$root/runtime" GSETTINGS_BACKEND=memory
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY

case "$mode" in
  store)
    env "$marker" dbus-run-session -- "$@"
    ;;
  no-services | stalled)
    mkdir -p "$root/services"
    if [[ "$mode" == stalled ]]; then
      printf '[D-BUS Service]\nName=org.gnome.evolution.dataserver.Sources5\nExec=/bin/sleep 600\n' \
        >"$root/services/org.gnome.evolution.dataserver.Sources5.service"
    fi
    cat >"$root/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$root/runtime</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$root/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    env "$marker" dbus-run-session --config-file="$root/bus.conf" -- "$@"
    ;;
  no-bus)
    env "$marker" XDG_DATA_DIRS="$root/empty" "$@"
    ;;
  *)
    echo "unknown mode: $mode" >&2
    exit 2
    ;;
esac
