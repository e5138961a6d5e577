#!/usr/bin/env bash
# Installs what is missing, builds and starts the player. Arguments go to the player.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
# Only the player and the programs it starts: the tests and benchmarks are built by ./test.sh.
./scripts/build.sh ulvo velloq ulvo-jack-host ulvo-plugin-probe >&2
exec ./build/ulvo "$@"
