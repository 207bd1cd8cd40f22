#!/usr/bin/env bash
# Measures the speech path: end of speech to the final transcript event, and
# the core's CPU time per second of audio (see measure.mjs). It measures; it is
# not a test. Needs node and the worker's dependencies (cd scripts && npm ci).
#
# Usage: bench/speech/measure.sh [<program>] [--utterances N]
# Without a program it builds an optimised test build in build-bench (no
# sanitizers; its project folder is build-bench/test-project) and measures
# build-bench/velmora-voice-under-test. A program given here must be a test
# build: its project folder is the test-project folder beside it.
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
project_dir="$(dirname "$binary")/test-project"

# The core runs the worker from its project folder's scripts/.
mkdir -p "$project_dir"
[[ -e "$project_dir/scripts" ]] || ln -s "$root/scripts" "$project_dir/scripts"

echo "measuring $binary"
node "$here/measure.mjs" --binary "$binary" --project-dir "$project_dir" "$@"
