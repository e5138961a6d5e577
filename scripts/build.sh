#!/usr/bin/env bash
# Configures (once) and builds everything into build/.
#
# The compiler cache is set up so that a fresh checkout in any folder hits what an earlier checkout compiled:
# paths under the checkout are hashed relative to it, the working folder is not hashed, and precompiled headers
# are accepted. The build carries no debug information (the crash log's frames are module offsets, read from the
# symbol table); ULVO_DEBUG_INFO=1 ./scripts/build.sh configures a tree with it. ULVO_BENCH=0 configures a tree
# without the benchmarks (the CI does, as it never runs them); ULVO_GROUP_TESTS=1 one that runs the cases of most test
# executables a few processes at a time (the CI's, see ulvo_test) instead of one CTest test per case.
# Target names given as arguments build only those (./run.sh builds the player and the programs it starts).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros,include_file_mtime,include_file_ctime"
if [ ! -f build/build.ninja ]; then
    debug_info=OFF
    [ "${ULVO_DEBUG_INFO:-0}" = 1 ] && debug_info=ON
    bench=ON
    [ "${ULVO_BENCH:-1}" = 0 ] && bench=OFF
    group_tests=OFF
    [ "${ULVO_GROUP_TESTS:-0}" = 1 ] && group_tests=ON
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DULVO_DEBUG_INFO="$debug_info" \
        -DULVO_BUILD_BENCH="$bench" -DULVO_GROUP_TESTS="$group_tests"
fi
cmake --build build -j "${ULVO_JOBS:-$(nproc)}" ${1:+--target "$@"}
