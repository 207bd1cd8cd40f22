#!/usr/bin/env bash
# Measures start-up time, memory and the bridge round trip of the desktop app
# (see measure.mjs). It measures; it is not a test.
#
# Usage: bench/desktop/measure.sh [<program>] [--runs N] [--calls N]
# Without a program it builds an optimised test build in build-bench (no
# sanitizers; its project folder is build-bench/test-project) and measures
# build-bench/velmora-voice-under-test.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"

if [[ $# -gt 0 && "$1" != --* ]]; then
  binary="$(realpath "$1")"
  shift
else
  cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DVELMORA_SANITIZE=OFF >/dev/null
  cmake --build "$root/build-bench" --target velmora-voice-under-test -j2 >/dev/null
  binary="$root/build-bench/velmora-voice-under-test"
fi

scratch="$(mktemp -d "${TMPDIR:-/tmp}/velmora-bench.XXXXXX")"
xvfb_pid=""
cleanup() {
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s "$scratch/display" ]] && break
  sleep 0.1
done
[[ -s "$scratch/display" ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$scratch/display")"

export HOME="$scratch/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export GDK_BACKEND=x11 NO_AT_BRIDGE=1

echo "measuring $binary"
dbus-run-session -- node "$here/measure.mjs" --binary "$binary" "$@" \
  2> >(grep -v -e '^dbus-daemon\[' -e 'Failed to set fd limit' >&2)
