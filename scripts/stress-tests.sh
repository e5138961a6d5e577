#!/usr/bin/env bash
# Runs the built test suite (or a selection) several times on a small, busy machine: every run is pinned to two
# cores that competing busy loops keep loaded, like a 2-core CI machine or a laptop doing other work. Prints the
# time of each run and, at the end, every test that failed in any run with the number of runs it failed in.
#
#   scripts/stress-tests.sh [-n RUNS] [-c CPUS] [-b BUSY_LOOPS] [-j JOBS] [-r ROUNDS] [-s SECONDS] [-- CTEST_ARGS...]
#
#   -n  runs (default 5)
#   -c  cores to pin the tests and the busy loops to, as for taskset -c (default 0,1)
#   -b  busy loops competing for those cores (default 4)
#   -j  tests run at once by ctest (default: the number of pinned cores)
#   -r  rounds of the tests that repeat a rare fault's conditions (ULVO_STRESS_ROUNDS; default: their own count)
#   -s  seconds of the tests that run the player for a while (ULVO_STRESS_SECONDS; default: their own time)
#       (with -r or -s a test may take up to 2 hours instead of 5 minutes)
#   after --, arguments for ctest, e.g.  -- -R 'EngineRead|WebSocketTest'  or  -- -L unit
#
# Needs a built tree in build/ (./scripts/build.sh). Exits non-zero when any test failed in any run.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
cpus=0,1
busy=4
jobs=""
timeout=300
while getopts "n:c:b:j:r:s:h" opt; do
    case "$opt" in
    n) runs="$OPTARG" ;;
    c) cpus="$OPTARG" ;;
    b) busy="$OPTARG" ;;
    j) jobs="$OPTARG" ;;
    r) export ULVO_STRESS_ROUNDS="$OPTARG"; timeout=7200 ;;
    s) export ULVO_STRESS_SECONDS="$OPTARG"; timeout=7200 ;;
    *) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[ "${1:-}" = "--" ] && shift

if [ ! -f build/CTestTestfile.cmake ]; then
    echo "no build/ tree: run ./scripts/build.sh first" >&2
    exit 2
fi
if [ -z "$jobs" ]; then
    jobs=$(taskset -c "$cpus" nproc)
fi

pids=()
ctest_pid=""
cleanup() {
    [ -n "$ctest_pid" ] && kill "$ctest_pid" 2>/dev/null
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Window tests draw on a virtual display of their own.
if [ -z "${DISPLAY:-}" ]; then
    for n in $(seq 131 199); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
        pids+=($!)
        for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
        export DISPLAY=":$n"
        break
    done
fi

for _ in $(seq 1 "$busy"); do
    taskset -c "$cpus" bash -c 'while :; do :; done' &
    pids+=($!)
done

logdir=$(mktemp -d /tmp/ulvo-stress.XXXXXX)
declare -A failures=()
failed_runs=0
echo "stress: $runs run(s) on cores $cpus with $busy busy loop(s), ctest -j $jobs $*; logs in $logdir"
for run in $(seq 1 "$runs"); do
    rm -f build/Testing/Temporary/LastTestsFailed*.log
    # As test.sh does: JACK's list of running servers (room for eight) starts afresh when no server runs.
    if ! pgrep -x jackd >/dev/null 2>&1 && ! pgrep -x jackdbus >/dev/null 2>&1; then
        rm -f /dev/shm/jack-shm-registry /dev/shm/jack_sem.* 2>/dev/null || true
    fi
    start=$(date +%s)
    # In the background, so that an interrupt reaches this script (and its clean-up) at once.
    taskset -c "$cpus" ctest --test-dir build --output-on-failure -j "$jobs" --timeout "$timeout" "$@" >"$logdir/run-$run.log" 2>&1 &
    ctest_pid=$!
    set +e
    wait "$ctest_pid"
    rc=$?
    set -e
    ctest_pid=""
    seconds=$(($(date +%s) - start))
    summary=$(grep -E "tests passed|No tests were found" "$logdir/run-$run.log" | tail -1 || true)
    printf 'run %d: %dm%02ds, %s\n' "$run" $((seconds / 60)) $((seconds % 60)) "${summary:-ctest exit $rc}"
    if [ "$rc" -ne 0 ]; then
        failed_runs=$((failed_runs + 1))
        for f in build/Testing/Temporary/LastTestsFailed*.log; do
            [ -f "$f" ] || continue
            while IFS= read -r line; do
                name=${line#*:}
                failures[$name]=$((${failures[$name]:-0} + 1))
            done <"$f"
        done
    fi
done

if [ "$failed_runs" -eq 0 ]; then
    echo "stress: every test passed in all $runs run(s)"
    exit 0
fi
echo "stress: $failed_runs of $runs run(s) had failures; tests that failed (runs failed in):"
for name in "${!failures[@]}"; do
    printf '  %s (%d)\n' "$name" "${failures[$name]}"
done | sort
exit 1
