#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the native
# core under AddressSanitizer and UndefinedBehaviorSanitizer (the window app's
# end-to-end tests among them, under Xvfb), then the JavaScript parts.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh --test

# The native program embeds the built UI, so the UI is built first. Tests run
# against the local backend, which the end-to-end suites start on its default
# port with its fixed development key; it also serves the built pages, so it is
# the sign-in site the app opens in the browser.
# Google's token information comes from the backend's local test provider.
# The settings are given to this build only: the UI's unit tests expect none.
(cd ui && VITE_SUPABASE_URL=http://127.0.0.1:54321 \
  VITE_SUPABASE_PUBLISHABLE_KEY=sb_publishable_velmora_local_development_key_1 \
  VITE_SIGN_IN_SITE_URL=http://127.0.0.1:54321 \
  VITE_GOOGLE_TOKENINFO_URL=http://127.0.0.1:54321/test-providers/google/tokeninfo npm run build)

jobs=$(nproc)
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DVELMORA_BUILD_TESTS=ON \
  -DVELMORA_BUILD_UI=OFF >/dev/null
cmake --build build-test -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-test --output-on-failure -j"$jobs"

(cd ui && npm test && npm run test:e2e)
(cd scripts && npm test)
(cd backend/local && npm test)
echo "All tests passed."
