#!/usr/bin/env bash
# Builds the programs and their tests under a sanitizer (address: AddressSanitizer with UndefinedBehaviorSanitizer;
# thread: ThreadSanitizer), into a build folder of their own, and runs the whole suite under it. Every report the
# sanitizers write (also from child processes the tests start) is collected and printed at the end. Exits non-zero
# when a test failed or a sanitizer reported anything.
#
#   scripts/sanitize.sh address|thread [CTEST ARGUMENTS...]
#
# Examples: scripts/sanitize.sh address
#           scripts/sanitize.sh thread                  (the test executables of the threaded parts, see below)
#           TARGETS=all scripts/sanitize.sh thread -L unit
#           JOBS=2 TARGETS="net_tests net_radio_tests" scripts/sanitize.sh thread -R Radio
#           JOBS=3 taskset -c 2-7 scripts/sanitize.sh address   (the build and every test process stay on cores 2-7:
#                                                              the pinning is inherited)
# Build folders: build-asan, build-tsan. JOBS (default 3) limits both the build and the test run. TARGETS names the
# test executables to build and run (the tests of each are those of its build folder); "all" builds everything and
# runs the whole suite. The address run defaults to all; the thread run to the parts where threads meet: the
# playback engine and its mixing, the sampler, the recorder and the network code (ThreadSanitizer builds and runs
# are slow, and the rest of the suite has little concurrency of its own). Window tests draw on DISPLAY when it is set;
# without one the script starts a virtual display of its own (Xvfb) for the run.
set -euo pipefail
cd "$(dirname "$0")/.."

kind="${1:-}"
[ $# -gt 0 ] && shift
case "$kind" in
address)
    folder=build-asan
    option=-DULVO_ASAN=ON
    ;;
thread)
    folder=build-tsan
    option=-DULVO_TSAN=ON
    ;;
*)
    echo "usage: scripts/sanitize.sh address|thread [ctest arguments...]" >&2
    exit 2
    ;;
esac
jobs="${JOBS:-3}"
if [ "$kind" = thread ]; then
    targets="${TARGETS:-audio_core_unit_tests audio_engine_tests audio_engine_device_tests audio_sampler_tests
        audio_sampler_device_tests audio_recorder_tests net_tests net_emby_tests net_radio_tests platform_http_tests
        audio_decode_radio_tests}"
else
    targets="${TARGETS:-all}"
fi

./scripts/install-deps.sh
# The compiler cache hits across checkouts as for the ordinary build (see scripts/build.sh).
export CCACHE_BASEDIR="$(pwd -P)"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros,include_file_mtime,include_file_ctime"
if [ ! -f "$folder/build.ninja" ]; then
    cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$option"
fi
test_dirs=("$folder")
if [ "$targets" = all ]; then
    cmake --build "$folder" -j "$jobs"
else
    # shellcheck disable=SC2086
    cmake --build "$folder" -j "$jobs" --target $targets
    # Every test executable has a build folder of its own, and ctest run in that folder runs only its tests.
    test_dirs=()
    for t in $targets; do
        exe="$(find "$folder/tests" -name "$t" -type f -perm -u+x | head -n 1)"
        [ -n "$exe" ] || { echo "sanitize.sh: no test executable $t in $folder" >&2; exit 2; }
        test_dirs+=("$(dirname "$exe")")
    done
fi

reports="$PWD/$folder/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
# Reports go to files (one per process) so that tests reading a child's output are not disturbed and nothing from
# a child process is lost.
export ASAN_OPTIONS="log_path=$reports/asan:detect_stack_use_after_return=0:strict_string_checks=1:${ASAN_OPTIONS:-}"
# A leak report does not fail the process: the reports are judged below, where leaks held only by system libraries
# (blocks whose every frame lies outside the program's sources) are listed apart and do not count.
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitize-lsan.supp:print_suppressions=0:exitcode=0:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:${UBSAN_OPTIONS:-}"
export TSAN_OPTIONS="log_path=$reports/tsan:second_deadlock_stack=1:suppressions=$PWD/scripts/sanitize-tsan.supp:${TSAN_OPTIONS:-}"

# Window tests draw on a virtual display of their own.
xvfb_pid=""
cleanup() { if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
    for n in $(seq 140 180); do
        { [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; } && continue
        Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb_pid=$!
        for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
        export DISPLAY=":$n"
        break
    done
fi

status=0
# ThreadSanitizer needs its fixed memory layout: address randomisation off for the test processes.
run=()
if [ "$kind" = thread ] && command -v setarch >/dev/null; then run=(setarch "$(uname -m)" -R); fi
for dir in "${test_dirs[@]}"; do
    "${run[@]}" ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 900 "$@" || status=$?
done

findings=0
system_only=()
for f in "$reports"/*; do
    [ -s "$f" ] || continue
    # The program's own frames carry its source paths (../src/..., ../tests/...).
    if grep -q "LeakSanitizer" "$f" && ! grep -q "ERROR: AddressSanitizer" "$f" &&
        ! grep -Eq "#[0-9]+ .* \.\./(src|tests|tools|bench)/" "$f"; then
        system_only+=("$(basename "$f")")
        continue
    fi
    findings=$((findings + 1))
    echo "==== sanitizer report $(basename "$f")"
    cat "$f"
done
if [ ${#system_only[@]} -gt 0 ]; then
    echo "sanitize.sh: ${#system_only[@]} leak report(s) without a frame in the program's sources (system" \
        "libraries), not counted: ${system_only[*]} in $reports"
fi
echo "sanitize.sh $kind: $findings report(s), tests $([ "$status" -eq 0 ] && echo passed || echo FAILED)"
if [ "$findings" -gt 0 ]; then exit 1; fi
exit "$status"
