#!/usr/bin/env bash
# Measures one invoice PDF save end to end, from the command to the file on
# disk (see measure.mjs). It measures; it is not a test.
#
# Usage: bench/invoice-pdf/measure.sh [<program>] [--runs N]
# Without a program it builds an optimised velmora-voice in build-bench (no
# sanitizers) and measures it; its project directory is this checkout. A test
# build (velmora-voice-under-test) runs from the test-project folder beside it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"

if [[ $# -gt 0 && "$1" != --* ]]; then
  binary="$(realpath "$1")"
  shift
else
  cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DVELMORA_SANITIZE=OFF >/dev/null
  cmake --build "$root/build-bench" --target velmora-voice -j2 >/dev/null
  binary="$root/build-bench/velmora-voice"
fi
if [[ "$(basename "$binary")" == velmora-voice-under-test ]]; then
  project_dir="$(dirname "$binary")/test-project"
else
  project_dir="$root"
fi

node "$here/measure.mjs" --binary "$binary" --project-dir "$project_dir" "$@"
