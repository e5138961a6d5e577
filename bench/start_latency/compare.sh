#!/usr/bin/env bash
# Start latency before and after the playback work, side by side in one run.
#
#   bench/start_latency/compare.sh [AFTER_TREE] [RUNS]
#
# Builds bench-start-latency twice, each into a build folder of its own: against the code as it was before
# (commit 95b769e, checked out as a git worktree under /tmp, with this benchmark's sources copied in) and against
# AFTER_TREE (a checkout that holds bench/start_latency; default: the tree this script is in; its build folder is
# AFTER_TREE/build-bench). Then runs the two builds alternately, RUNS rounds each (default 5, at least 5), and
# prints both columns. JOBS (default 3) limits the build.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
runs="${2:-5}"
base=95b769e
before="/tmp/ulvo-before-$base"

if [ ! -e "$before/.git" ]; then
    git -C "$here" worktree add --detach "$before" "$base"
fi
after="$(cd "${1:-$here}" && pwd)"
# The before tree predates the benchmark: give it this tree's sources of it.
for part in start_latency bench_support; do
    rm -rf "${before:?}/bench/$part"
    cp -r "$here/bench/$part" "$before/bench/$part"
done
if [ ! -d "$after/bench/start_latency" ]; then
    echo "compare.sh: $after has no bench/start_latency" >&2
    exit 2
fi

build() {
    local tree="$1" folder="$1/build-bench"
    if [ ! -f "$folder/build.ninja" ]; then
        cmake -S "$tree" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DULVO_BUILD_TESTS=OFF >/dev/null
    fi
    cmake --build "$folder" -j "${JOBS:-3}" --target bench-start-latency >/dev/null
}
build "$before"
build "$after"

program=bench/start_latency/bench-start-latency
"$after/build-bench/$program" --compare "$before/build-bench/$program" "$after/build-bench/$program" --runs "$runs"
