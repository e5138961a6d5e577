#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with the address and undefined-behaviour sanitizers) into build-fuzz and runs
# each for a while over a corpus grown from seeds made from generated media (tests/fuzz/make_seeds.py).
#
#   scripts/fuzz.sh [-m MINUTES] [TARGET...]
#
# MINUTES per target (default 10); TARGETs are the names after "fuzz_" (ac3_decoder, video_mkv, decoder_vc1, ...),
# all of them when none is given. `scripts/fuzz.sh -l` lists them.
# The corpus of each target is kept in build-fuzz/fuzz-corpus/TARGET and grows from run to run; an input that
# crashes, hangs (FUZZ_TIMEOUT seconds, default 30) or runs out of memory is written to
# build-fuzz/fuzz-findings/TARGET-*. Replay one with build-fuzz/tests/fuzz/fuzz_TARGET FILE, or with the test
# suite's replay program (any compiler): build/tests/fuzz/fuzz_replay_TARGET --variants 0 FILE.
# JOBS (default 3) limits the build. Exits non-zero when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=10
list=0
while getopts "m:lh" option; do
    case "$option" in
    m) minutes="$OPTARG" ;;
    l) list=1 ;;
    *)
        sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
        exit 2
        ;;
    esac
done
shift $((OPTIND - 1))
case "$minutes" in
'' | *[!0-9]*)
    echo "fuzz.sh: minutes must be a whole number" >&2
    exit 2
    ;;
esac
jobs="${JOBS:-3}"
folder=build-fuzz

command -v clang++ >/dev/null || {
    echo "fuzz.sh: clang++ is needed (libFuzzer comes with clang)" >&2
    exit 2
}
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
if [ ! -f "$folder/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DULVO_FUZZ=ON >/dev/null
fi

# Every libFuzzer target of the build (the replay programs are for the test suite).
mapfile -t all < <(ninja -C "$folder" -t targets all | sed -n 's/^fuzz_\([a-z0-9_]*\): phony$/\1/p' |
    grep -v '^replay_' | sort -u)
if [ ${#all[@]} -eq 0 ]; then
    echo "fuzz.sh: no fuzz target in $folder (was it configured with clang and -DULVO_FUZZ=ON?)" >&2
    exit 2
fi
if [ "$list" = 1 ]; then
    printf '%s\n' "${all[@]}"
    exit 0
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
for t in "${targets[@]}"; do
    if ! printf '%s\n' "${all[@]}" | grep -qx "$t"; then
        echo "fuzz.sh: no fuzz target '$t' (scripts/fuzz.sh -l lists them)" >&2
        exit 2
    fi
done

cmake --build "$folder" -j "$jobs" --target "${targets[@]/#/fuzz_}"

seeds="$PWD/$folder/fuzz-seeds"
python3 tests/fuzz/make_seeds.py "$seeds" "${targets[@]}"

export SDL_AUDIODRIVER=dummy
# Reports of the sanitizers stop the run at the first finding; leaks are not looked for (the targets keep
# readers in statics on purpose).
export ASAN_OPTIONS="detect_leaks=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}"
findings_folder="$PWD/$folder/fuzz-findings"
mkdir -p "$findings_folder"
found=()
for t in "${targets[@]}"; do
    corpus="$PWD/$folder/fuzz-corpus/$t"
    mkdir -p "$corpus"
    log="$PWD/$folder/fuzz-$t.log"
    echo "== fuzz_$t: $minutes min (log $log)"
    status=0
    # New inputs go to the first folder (the kept corpus); the seeds are read only.
    "$folder/tests/fuzz/fuzz_$t" -max_total_time=$((minutes * 60)) -timeout="${FUZZ_TIMEOUT:-30}" \
        -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$findings_folder/$t-" \
        "$corpus" "$seeds/$t" >"$log" 2>&1 || status=$?
    grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|Done [0-9]+ runs)' "$log" | tail -2 || true
    if [ "$status" -ne 0 ]; then
        found+=("$t")
        echo "   FOUND (exit $status):"
        grep -E 'ERROR:|SUMMARY:|runtime error|Test unit written' "$log" | head -5 | sed 's/^/   /'
    fi
done

if [ ${#found[@]} -gt 0 ]; then
    echo "fuzz.sh: findings in ${found[*]} (inputs in $findings_folder)"
    exit 1
fi
echo "fuzz.sh: ${#targets[@]} target(s), $minutes min each, nothing found"
