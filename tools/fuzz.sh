#!/usr/bin/env bash
# Fuzzes the parsers of outside input with libFuzzer and keeps what it finds.
# Usage: tools/fuzz.sh [minutes per target, default 10] [target...]
# Builds the targets of fuzz/ with clang into build-fuzz/, runs each for the
# given time (one after another) on a scratch copy of its corpus, and merges
# the inputs that reach new code back into fuzz/corpus/<target>/. A crash
# stops with the failing input saved under build-fuzz/findings/<target>/;
# fix the bug, then copy that input into the corpus so the replay test keeps it.
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=${1:-10}
shift || true
tools/install-deps.sh --fuzz

cmake -S . -B build-fuzz -DVELMORA_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build build-fuzz -j"$(nproc)"

targets=("$@")
if ((${#targets[@]} == 0)); then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

for target in "${targets[@]}"; do
  corpus=fuzz/corpus/$target
  work=build-fuzz/work/$target
  findings=build-fuzz/findings/$target
  rm -rf "$work"
  mkdir -p "$work" "$findings"
  cp "$corpus"/* "$work"/
  echo "== $target: $minutes min"
  build-fuzz/fuzz/"${target}"_fuzz "$work" -max_total_time=$((minutes * 60)) -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -artifact_prefix="$findings/" -print_final_stats=1 2>&1 | tail -n 25
  build-fuzz/fuzz/"${target}"_fuzz -merge=1 "$corpus" "$work" 2>&1 | tail -n 1
done
