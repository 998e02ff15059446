#!/usr/bin/env bash
# Sets everything up, builds, and runs every test headless: a private session bus with an unlocked
# keyring, the offscreen platform and private HOME/XDG folders (scripts/session.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec scripts/session.sh ctest --test-dir build --output-on-failure --parallel "${KELVORY_TEST_JOBS:-$(nproc)}" "$@"
