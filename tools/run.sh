#!/usr/bin/env bash
# Installs what is missing, builds Velmora Voice and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
(cd ui && npm run build)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
exec build/velmora-voice "$@"
