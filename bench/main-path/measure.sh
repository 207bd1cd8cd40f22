#!/usr/bin/env bash
# Measures the main path of the desktop app: from the final transcript event
# to the todo cards on the board, without the model's own answer time (see
# measure.mjs). It measures; it is not a test.
#
# Usage: bench/main-path/measure.sh [<program>] [--runs N]
# The program must be a test build (velmora-voice-under-test) whose page was
# built against the local backend on 127.0.0.1:54321; the backend is started
# here on that port. Without a program it builds the interface that way and an
# optimised test build in build-bench (no sanitizers) and measures
# build-bench/velmora-voice-under-test.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"

if [[ $# -gt 0 && "$1" != --* ]]; then
  binary="$(realpath "$1")"
  shift
else
  export VITE_SUPABASE_URL=http://127.0.0.1:54321
  export VITE_SUPABASE_PUBLISHABLE_KEY=sb_publishable_velmora_local_development_key_1
  (cd "$root/ui" && npm run build --silent >/dev/null)
  cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DVELMORA_SANITIZE=OFF >/dev/null
  cmake --build "$root/build-bench" --target velmora-voice-under-test -j2 >/dev/null
  binary="$root/build-bench/velmora-voice-under-test"
fi
project_dir="$(dirname "$binary")/test-project"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/velmora-bench.XXXXXX")"
source "$root/test/e2e/virtual-session.sh"
cleanup() {
  stop_virtual_session
  rm -rf "$scratch"
}
trap cleanup EXIT
start_virtual_session "$scratch" /dev/null || { echo "Xvfb did not start" >&2; exit 1; }
export LSAN_OPTIONS="suppressions=$root/test/e2e/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

echo "measuring $binary"
dbus-run-session -- node "$here/measure.mjs" --binary "$binary" --project-dir "$project_dir" "$@" \
  2> >(grep -v -e '^dbus-daemon\[' -e 'Failed to set fd limit' >&2)
