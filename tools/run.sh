#!/usr/bin/env bash
# Installs what is missing, builds Velmora Voice and starts it.
#
# The UI's build-time settings point it at a hosted backend (VITE_SUPABASE_URL
# and VITE_SUPABASE_PUBLISHABLE_KEY, in the environment or in ui/.env). Without
# a project URL there, the UI is built against the local backend instead, which
# runs beside the app (data in $XDG_DATA_HOME/velmora/backend) and stops with it.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh

local_backend_url=http://127.0.0.1:54321
local_backend_port=54321

# True when a hosted project URL is set for the UI build: in the environment or
# in one of the files Vite reads for a build.
hosted_backend_configured() {
  [[ -n "${VITE_SUPABASE_URL:-}" ]] && return 0
  local file
  for file in ui/.env ui/.env.local ui/.env.production ui/.env.production.local; do
    [[ -f "$file" ]] || continue
    grep -Eq "^[[:space:]]*(export[[:space:]]+)?VITE_SUPABASE_URL[[:space:]]*=[[:space:]]*[\"']?[^[:space:]#\"']" "$file" &&
      return 0
  done
  return 1
}

# True when something accepts connections on the local backend's port.
local_backend_answers() {
  (exec 3<>"/dev/tcp/127.0.0.1/$local_backend_port") 2>/dev/null
}

use_local_backend=false
if ! hosted_backend_configured; then
  use_local_backend=true
  # Exported: the native build rebuilds the UI too when its sources changed.
  export VITE_SUPABASE_URL=$local_backend_url
  export VITE_SUPABASE_PUBLISHABLE_KEY=sb_publishable_velmora_local_development_key_1
  # The backend serves the built pages too: its /auth/login is the sign-in
  # page the app opens in the system browser.
  export VITE_SIGN_IN_SITE_URL=$local_backend_url
fi

(cd ui && npm run build)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"

if ! $use_local_backend; then
  exec build/velmora-voice "$@"
fi

data_dir="${XDG_DATA_HOME:-$HOME/.local/share}/velmora/backend"
backend_pid=""
stop_backend() {
  if [[ -n "$backend_pid" ]]; then
    kill "$backend_pid" 2>/dev/null || true
    wait "$backend_pid" 2>/dev/null || true
  fi
}

if local_backend_answers; then
  echo "Using the local backend already running at $local_backend_url"
else
  mkdir -p "$data_dir"
  log_file="$data_dir/backend.log"
  node backend/local/src/main.js --port "$local_backend_port" --data-dir "$data_dir" >"$log_file" 2>&1 &
  backend_pid=$!
  trap stop_backend EXIT
  # It listens once its database is ready (a new one takes a few seconds).
  for _ in $(seq 600); do
    local_backend_answers && break
    if ! kill -0 "$backend_pid" 2>/dev/null; then
      backend_pid=""
      echo "The local backend did not start (see $log_file):" >&2
      tail -n 20 "$log_file" >&2
      exit 1
    fi
    sleep 0.1
  done
  if ! local_backend_answers; then
    echo "The local backend did not answer within 60 seconds (see $log_file)" >&2
    exit 1
  fi
  echo "Using the local backend at $local_backend_url; its data lives in $data_dir (log: $log_file)"
fi

status=0
build/velmora-voice "$@" || status=$?
exit "$status"
