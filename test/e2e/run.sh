#!/usr/bin/env bash
# End-to-end tests of the desktop app: starts a private X server (Xvfb) and a
# D-Bus session, gives the app a fresh home folder, and drives the test build
# through WebKitWebDriver. Screenshots and logs go to <build>/e2e-artifacts.
#
# Usage: test/e2e/run.sh [<build folder> [<suite>]]
#   build folder: default build-test; suite: a *.e2e.mjs file of this folder,
#   default desktop.e2e.mjs. Every suite takes the same options.
# Needs: Xvfb, dbus-run-session, WebKitWebDriver, xdotool, node, and the build
# folder's velmora-voice-under-test and velmora_e2e_close_window.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build-test}" && pwd)"
suite="${2:-desktop.e2e.mjs}"

binary="$build/velmora-voice-under-test"
close_window="$build/velmora_e2e_close_window"
project_dir="$build/test-project"
artifacts="$build/e2e-artifacts/${suite%.e2e.mjs}"

missing=()
for tool in Xvfb dbus-run-session WebKitWebDriver xdotool node; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
for file in "$binary" "$close_window"; do
  [[ -x "$file" ]] || missing+=("$file")
done
if ((${#missing[@]})); then
  echo "desktop e2e: missing ${missing[*]} (tools/install-deps.sh --test installs the tools; build the project first)"
  echo "0 passed, 1 failed"
  exit 1
fi

rm -rf "$artifacts"
mkdir -p "$artifacts" "$project_dir"
# The app runs the speech worker from the project's scripts/ and its fixture
# run reads the project's test/fixtures/: both point into the checkout.
[[ -e "$project_dir/scripts" ]] || ln -s "$root/scripts" "$project_dir/scripts"
mkdir -p "$project_dir/test"
[[ -e "$project_dir/test/fixtures" ]] || ln -s "$root/test/fixtures" "$project_dir/test/fixtures"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/velmora-e2e.XXXXXX")"
xvfb_pid=""
cleanup() {
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# A display of its own: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$scratch/display" >"$artifacts/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s "$scratch/display" ]] && break
  sleep 0.1
done
if [[ ! -s "$scratch/display" ]]; then
  echo "desktop e2e: Xvfb did not start (see $artifacts/xvfb.log)"
  echo "0 passed, 1 failed"
  exit 1
fi
export DISPLAY=":$(tr -d '[:space:]' <"$scratch/display")"

# A fresh user: nothing from the developer's session leaks in or out.
export HOME="$scratch/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export GDK_BACKEND=x11 NO_AT_BRIDGE=1

# The sanitizer build's leak check runs when a process exits normally (the
# second launches do). GTK, GLib, fontconfig and WebKit keep process-lifetime
# allocations; lsan.supp names those libraries only.
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

dbus-run-session -- node "$here/$suite" \
  --binary "$binary" --project-dir "$project_dir" --artifacts "$artifacts" --close-window "$close_window" \
  2> >(grep -v -e '^dbus-daemon\[' -e 'Failed to set fd limit' >&2)
