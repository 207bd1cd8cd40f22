#!/usr/bin/env bash
# Installs Velmora Voice's launcher entry and icon for the current user, after
# the freedesktop conventions: the entry in $XDG_DATA_HOME/applications, the
# icon in the hicolor theme, both named after the application id so that the
# desktop matches the running window to them. The entry starts tools/run.sh of
# this checkout (it starts the local backend when one is needed).
#
# Usage: tools/install-desktop-entry.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
app_id=com.velmora.desktop
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"

mkdir -p "$data_home/applications" "$data_home/icons/hicolor/scalable/apps"
install -m 644 "$root/data/icons/hicolor/scalable/apps/$app_id.svg" "$data_home/icons/hicolor/scalable/apps/$app_id.svg"
# Exec takes a quoted path: a backslash in it is written as four, a quote,
# backtick or dollar gets two in front, and a percent sign is doubled.
exec_path="$(printf '%s' "$root/tools/run.sh" | sed -e 's/\\/\\\\\\\\/g' -e 's/["`$]/\\\\&/g' -e 's/%/%%/g')"
temporary="$(mktemp "$data_home/applications/.$app_id.XXXXXX")"
while IFS= read -r line; do
  if [[ "$line" == "Exec=@EXEC@" ]]; then
    printf 'Exec="%s"\n' "$exec_path"
  else
    printf '%s\n' "$line"
  fi
done <"$root/data/$app_id.desktop.in" >"$temporary"
chmod 644 "$temporary"
mv -f "$temporary" "$data_home/applications/$app_id.desktop"

# Refresh the caches where their tools are installed; the desktop also notices
# the files by itself.
if command -v update-desktop-database >/dev/null; then
  update-desktop-database -q "$data_home/applications" 2>/dev/null || true
fi
if command -v gtk-update-icon-cache >/dev/null && [[ -f "$data_home/icons/hicolor/index.theme" ]]; then
  gtk-update-icon-cache -q -t "$data_home/icons/hicolor" 2>/dev/null || true
fi
