#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the native
# core under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# JavaScript parts.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

tools/install-deps.sh --test

jobs=$(nproc)
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DVELMORA_BUILD_TESTS=ON >/dev/null
cmake --build build-test -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-test --output-on-failure -j"$jobs"

if [[ -f ui/package.json ]]; then
  (cd ui && npm run build && npm test)
fi
if [[ -f backend/local/package.json ]]; then
  (cd backend/local && npm test)
fi
echo "All tests passed."
