#!/usr/bin/env bash
# Installs what is missing, builds and starts the player. Arguments go to the player.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh >&2
exec ./build/ulvo "$@"
