#!/usr/bin/env bash
# End-to-end tests of the desktop app: starts a private X server (Xvfb) and a
# D-Bus session, gives the app a fresh home folder, and drives the test build
# through WebKitWebDriver. Screenshots and logs go to <build>/e2e-artifacts.
#
# Usage: test/e2e/run.sh [<build folder> [<suite>]]
#   build folder: default build-test; suite: a *.e2e.mjs file of this folder,
#   default desktop.e2e.mjs. Every suite takes the same options.
# Needs: Xvfb, dbus-run-session, WebKitWebDriver, xdotool, node, and the build
# folder's velmora-voice-under-test, velmora_e2e_close_window and
# velmora_e2e_hold_key (which the suites find beside the close-window tool).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build-test}" && pwd)"
suite="${2:-desktop.e2e.mjs}"

binary="$build/velmora-voice-under-test"
close_window="$build/velmora_e2e_close_window"
hold_key="$build/velmora_e2e_hold_key"
project_dir="$build/test-project"
artifacts="$build/e2e-artifacts/${suite%.e2e.mjs}"

missing=()
for tool in Xvfb dbus-run-session WebKitWebDriver xdotool node; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
for file in "$binary" "$close_window" "$hold_key"; do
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
source "$here/virtual-session.sh"
cleanup() {
  stop_virtual_session
  rm -rf "$scratch"
}
trap cleanup EXIT

if ! start_virtual_session "$scratch" "$artifacts/xvfb.log"; then
  echo "desktop e2e: Xvfb did not start (see $artifacts/xvfb.log)"
  echo "0 passed, 1 failed"
  exit 1
fi

# The sanitizer build's leak check runs when a process exits normally (the
# second launches do). GTK, GLib, fontconfig and WebKit keep process-lifetime
# allocations; lsan.supp names those libraries only.
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

voice_log="$project_dir/voice.log"
log_start=$(( $(stat -c %s "$voice_log" 2>/dev/null || echo 0) + 1 ))
status=0
dbus-run-session -- node "$here/$suite" \
  --binary "$binary" --project-dir "$project_dir" --artifacts "$artifacts" --close-window "$close_window" \
  2> >(grep -v -e '^dbus-daemon\[' -e 'Failed to set fd limit' >&2) || status=$?

# The page reports every content security policy violation to the voice log
# (the desktop suite's probe marks the one it causes on purpose).
violations="$(tail -c +"$log_start" "$voice_log" 2>/dev/null | awk '
  $0 == "Content security policy probe begins" { probe = 1 }
  $0 == "Content security policy probe ends" { probe = 0 }
  !probe && /^Content security policy violation: / { print }')"
# A failed run shows what the app logged during it: often the only trace of
# what the page and the core did before an assertion gave up.
if ((status != 0)); then
  echo "desktop e2e: the last voice-log lines of this run:"
  tail -c +"$log_start" "$voice_log" 2>/dev/null | tail -n 80 | sed 's/^/  | /'
fi
if [[ -n "$violations" ]]; then
  echo "desktop e2e: the page broke its content security policy:"
  echo "$violations"
  echo "0 passed, 1 failed"
  exit 1
fi
exit "$status"
