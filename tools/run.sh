#!/usr/bin/env bash
# Installs what is missing, builds Velmora Voice and starts it. Run it as
# yourself: only missing Debian packages need root (tools/install-deps.sh asks
# sudo for them); the build, the app and the local backend run as you.
#
# The UI's build-time settings point it at a hosted backend (VITE_SUPABASE_URL
# and VITE_SUPABASE_PUBLISHABLE_KEY, in the environment or in ui/.env). Without
# a project URL there, the UI is built against the local backend instead, which
# runs beside the app (data in $XDG_DATA_HOME/velmora/backend) and stops with
# it; the app signs in by itself to the backend's account of this machine user.
# Ctrl+C or SIGTERM ends the app (which saves what it holds) and the backend.
set -euo pipefail
cd "$(dirname "$0")/.."

# Until the app runs, an interruption simply ends the script (and the EXIT
# trap below stops a backend it started).
trap 'exit 130' INT
trap 'exit 143' TERM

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
tools/install-desktop-entry.sh

if ! $use_local_backend; then
  exec build/velmora-voice "$@"
fi

data_dir="${XDG_DATA_HOME:-$HOME/.local/share}/velmora/backend"
# The app reads the local account's sign-in from here (the core's default too).
export VELMORA_LOCAL_ACCOUNT_FILE="$data_dir/local-account.json"
backend_pid=""
app_pid=""
stop_children() {
  # The app first: it may still save to the backend on its way out.
  local pid
  for pid in "$app_pid" "$backend_pid"; do
    [[ -n "$pid" ]] || continue
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_children EXIT

# The pid of the backend that holds our data folder, when it runs as us.
own_backend_pid() {
  local pid
  pid="$(cat "$data_dir/backend.lock" 2>/dev/null || true)"
  [[ "$pid" =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null && echo "$pid"
}

if local_backend_answers; then
  # The app signs in there with the local account's password: only to a
  # backend of our own, never to whatever another user left on the port.
  if [[ -z "$(own_backend_pid)" ]]; then
    echo "Port $local_backend_port answers, but not with your local backend (its data folder $data_dir is not in use)." >&2
    echo "Stop the program on that port, then run this again." >&2
    exit 1
  fi
  echo "Using your local backend already running at $local_backend_url"
else
  mkdir -p -m 700 "$data_dir"
  log_file="$data_dir/backend.log"
  node backend/local/src/main.js --port "$local_backend_port" --data-dir "$data_dir" --local-account >"$log_file" 2>&1 &
  backend_pid=$!
  # It says so once its database is ready and the local account's file is
  # written (a new database takes a few seconds).
  for _ in $(seq 600); do
    grep -q '^Local backend listening on ' "$log_file" 2>/dev/null && break
    if ! kill -0 "$backend_pid" 2>/dev/null; then
      backend_pid=""
      echo "The local backend did not start (see $log_file):" >&2
      tail -n 20 "$log_file" >&2
      exit 1
    fi
    sleep 0.1
  done
  if ! grep -q '^Local backend listening on ' "$log_file"; then
    echo "The local backend did not answer within 60 seconds (see $log_file)" >&2
    exit 1
  fi
  echo "Using the local backend at $local_backend_url; its data lives in $data_dir (log: $log_file)"
fi

# The app runs in the background so that this script can pass Ctrl+C and
# SIGTERM on to it (a shell waiting for a foreground program runs its traps
# only after that program ended), then stop the backend.
build/velmora-voice "$@" &
app_pid=$!
trap 'kill -TERM "$app_pid" 2>/dev/null || true' INT TERM HUP
status=0
while :; do
  wait "$app_pid" && status=0 || status=$?
  # A trapped signal interrupts `wait`; the app may still be saving.
  kill -0 "$app_pid" 2>/dev/null || break
done
app_pid=""
exit "$status"
