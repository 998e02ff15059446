#!/usr/bin/env bash
# Sets everything up, builds, installs Kelvory's desktop entry and icon for the current user (so the
# taskbar badge, "Open With" and autostart find it), and starts Kelvory.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

data_home=${XDG_DATA_HOME:-$HOME/.local/share}
mkdir -p "$data_home/applications" "$data_home/icons/hicolor/scalable/apps"
# Exec names this build; quoted and escaped as desktop entries want it ("%" doubled, then the
# characters special inside quotes, then every backslash once more for the key file).
executable=$PWD/build/src/kelvory
quoted=$(printf '%s' "$executable" | sed -e 's/%/%%/g' -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g')
while IFS= read -r line; do
  case $line in
    Exec=*) printf 'Exec="%s" %%U\n' "$quoted" ;;
    *) printf '%s\n' "$line" ;;
  esac
done < data/app.kelvory.Kelvory.desktop > "$data_home/applications/app.kelvory.Kelvory.desktop"
cp data/icons/app.kelvory.Kelvory.svg "$data_home/icons/hicolor/scalable/apps/"
if command -v update-desktop-database >/dev/null; then
  update-desktop-database -q "$data_home/applications" || true
fi

exec build/src/kelvory "$@"
