#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh

# Window tests draw on a virtual display of their own.
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ] || [ -n "${CI:-}" ]; then
    for n in $(seq 90 130); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb_pid=$!
        for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
        export DISPLAY=":$n"
        break
    done
fi

# JACK keeps the list of its running servers in /dev/shm with room for only a few; a server that ended hard (the
# tests end some on purpose) keeps its place. With no server running the list can be started afresh.
if ! pgrep -x jackd >/dev/null 2>&1 && ! pgrep -x jackdbus >/dev/null 2>&1; then
    rm -f /dev/shm/jack-shm-registry /dev/shm/jack_sem.* 2>/dev/null || true
fi

cd build
# Three slots a processor: a test that keeps a processor busy takes two (most do), one that drives a window and mostly
# waits on it takes one, so the windows' waits are filled with other work. With two slots a processor, two processors
# stood idle a quarter of the run (the windows' waits and the real-time cases' seconds of sound); with three, a tenth.
# The cases labelled "alone" judge how long the program takes to answer or to end: they run afterwards, two at a time
# (see tests/app/window/CMakeLists.txt). Both runs report; the script fails when either failed.
status=0
ctest --output-on-failure -j "$((3 * $(nproc)))" --timeout 300 -LE alone "$@" || status=$?
ctest --output-on-failure -j 2 --timeout 300 -L alone "$@" || status=$?
exit "$status"
