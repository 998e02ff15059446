#!/usr/bin/env bash
# Runs a command the way the tests run: private HOME and XDG folders, the offscreen platform, and a
# private session bus with an unlocked keyring. Used by scripts/test.sh and for benchmarks:
#     scripts/session.sh build/bench/App/bench_engine
set -euo pipefail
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
  "$@"
' kelvory-session "$@"
