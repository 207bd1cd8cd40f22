#!/usr/bin/env bash
# Measures start-up time and memory of the desktop app against a bare web view,
# the bridge round trip and the local backend's memory at idle (see
# measure.mjs). It measures; it is not a test. The local backend runs on a
# free port of 127.0.0.1.
#
# Usage: bench/desktop/measure.sh [<program>] [--runs N] [--calls N] [--compositing on|off] [--painting cpu|gpu]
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
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DVELMORA_SANITIZE=OFF >/dev/null
cmake --build "$root/build-bench" --target bare_web_view -j2 >/dev/null
bare="$root/build-bench/bench/bare_web_view"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/velmora-bench.XXXXXX")"
source "$root/test/e2e/virtual-session.sh"
cleanup() {
  stop_virtual_session
  rm -rf "$scratch"
}
trap cleanup EXIT
start_virtual_session "$scratch" /dev/null || { echo "Xvfb did not start" >&2; exit 1; }

echo "measuring $binary"
dbus-run-session -- node "$here/measure.mjs" --binary "$binary" --bare "$bare" \
  --backend "$root/backend/local/src/main.js" "$@" \
  2> >(grep -v -e '^dbus-daemon\[' -e 'Failed to set fd limit' >&2)
