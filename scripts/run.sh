#!/usr/bin/env bash
# Sets everything up, builds, and starts Kelvory.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec build/src/kelvory "$@"
