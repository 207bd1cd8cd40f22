#!/usr/bin/env bash
# Installs the launcher entry from a checkout whose path needs every kind of
# escaping into a scratch data folder, and checks the files and the Exec line.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
checkout="$scratch/my \"apps\" \$HOME \`x\` 100% a\\b"
mkdir -p "$checkout/tools"
cp -r "$root/data" "$checkout/"
cp "$root/tools/install-desktop-entry.sh" "$checkout/tools/"
data_home="$scratch/share"

fail() { echo "FAIL: $*" >&2; exit 1; }
for round in first again; do
  XDG_DATA_HOME="$data_home" "$checkout/tools/install-desktop-entry.sh" || fail "$round install failed"
done
entry="$data_home/applications/com.velmora.desktop.desktop"
[[ -f "$data_home/icons/hicolor/scalable/apps/com.velmora.desktop.svg" ]] || fail "icon missing"
[[ "$(ls -A "$data_home/applications" | grep -v '^mimeinfo.cache$')" == "com.velmora.desktop.desktop" ]] ||
  fail "stray files: $(ls -A "$data_home/applications")"
grep -qx 'Name=Velmora Voice' "$entry" || fail "name"
grep -qx 'Icon=com.velmora.desktop' "$entry" || fail "icon name"
expected='Exec="'"$scratch"'/my \\"apps\\" \\$HOME \\`x\\` 100%% a\\\\b/tools/run.sh"'
actual="$(grep '^Exec=' "$entry")"
[[ "$actual" == "$expected" ]] || fail "Exec line: $actual, expected $expected"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$entry" || fail "desktop-file-validate"; fi
echo "desktop entry: ok"
