#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the native
# core under AddressSanitizer and UndefinedBehaviorSanitizer (the window app's
# end-to-end tests among them, under Xvfb), then the JavaScript parts.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh --test

# The native program embeds the built UI, so the UI is built first.
(cd ui && npm run build)

jobs=$(nproc)
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DVELMORA_BUILD_TESTS=ON >/dev/null
cmake --build build-test -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-test --output-on-failure -j"$jobs"

(cd ui && npm test && npm run test:e2e)
(cd scripts && npm test)
(cd backend/local && npm test)
echo "All tests passed."
