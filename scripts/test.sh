#!/usr/bin/env bash
# Sets everything up, builds, and runs every test headless: a private session bus with an unlocked
# keyring, the offscreen platform and private HOME/XDG folders.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" "$sandbox/runtime" "$sandbox/config" "$sandbox/data" "$sandbox/cache"
chmod 700 "$sandbox/runtime"
export HOME="$sandbox/home" XDG_RUNTIME_DIR="$sandbox/runtime" XDG_CONFIG_HOME="$sandbox/config" \
       XDG_DATA_HOME="$sandbox/data" XDG_CACHE_HOME="$sandbox/cache" QT_QPA_PLATFORM=offscreen \
       LANG=C.UTF-8 LC_ALL=C.UTF-8

dbus-run-session -- sh -c '
  eval "$(printf kelvory-test | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
  export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  ctest --test-dir build --output-on-failure --parallel "${KELVORY_TEST_JOBS:-$(nproc)}" "$@"
' kelvory-tests "$@"
