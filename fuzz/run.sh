#!/usr/bin/env bash
# The fuzz step of the tests: builds the fuzz targets with clang (libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer), replays each target's
# committed corpus and then fuzzes it with a fixed seed for a fixed number of
# runs, in one process, so that the same commit always gets the same verdict
# (and the same executions and coverage). Fails when a target crashes, its
# oracle fails or a sanitizer reports anything, and then prints the input and
# the command that replays it. Random exploration is fuzz/campaign.sh's.
# Usage: fuzz/run.sh [build root] [target...]
#   targets build in <build root>/fuzz (default build/fuzz); all by default.
# ORVO_FUZZ_SCALE multiplies every run count by that many percent (default
# 100): 200 fuzzes twice as long, 10 makes a quick check.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

# Runs per target, the corpus replay included. Each is about 45 s of fuzzing
# on one core of the 2-core CI machine, at the rate the target reached there
# (executions per second of its own CPU time, from -print_final_stats over a
# run of the same seed): 45 s x that rate, rounded. A target that gets faster
# keeps its count until someone measures it again and raises it here.
declare -A runs=(
    [normalise]=1000000    # ~23000/s
    [text_view]=1100       # ~24/s
    [period]=1000000       # ~23000/s
    [access_keys]=400000   # ~9000/s
    [text_document]=60000  # ~1300/s
    [wrap_map]=11000       # ~240/s
)
seed=1

if [ -n "${ORVO_FUZZ_SECONDS:-}" ]; then
    echo "ORVO_FUZZ_SECONDS is gone: the fuzz step runs a fixed number of inputs so that" \
        "its verdict repeats; ORVO_FUZZ_SCALE=200 fuzzes twice as long" >&2
    exit 2
fi
scale=${ORVO_FUZZ_SCALE:-100}
if ! [[ $scale =~ ^[1-9][0-9]*$ ]]; then
    echo "ORVO_FUZZ_SCALE must be a whole percentage, not '$scale'" >&2
    exit 2
fi

root=${1:-$here/../build}
targets=("${@:2}")
[ ${#targets[@]} -gt 0 ] || targets=("${fuzz_all_targets[@]}")
fuzz_build "$root" "${targets[@]}"
if [ "$fuzz_fixed_addresses" = 0 ]; then
    echo "note: this system does not let setarch turn address randomisation off; the" \
        "runs do without comparison tracing (-use_cmp=0) so that they still repeat"
fi

status=0
for target in "${targets[@]}"; do
    count=$((runs[$target] * scale / 100))
    work=run/$target
    rm -rf "${fuzz_build_dir:?}/$work"
    mkdir -p "$fuzz_build_dir/$work/seeds" "$fuzz_build_dir/$work/new"
    # The seeds go in by name, in one order: libFuzzer sorts them by size,
    # and among inputs of one size the order a folder lists them in would
    # change what it keeps and mutates.
    seeds=()
    while IFS= read -r name; do
        case $name in *,*)
            echo "a corpus file name with a comma: fuzz/corpus/$target/$name" >&2
            exit 2
            ;;
        esac
        cp "$here/corpus/$target/$name" "$fuzz_build_dir/$work/seeds/"
        seeds+=("$work/seeds/$name")
    done < <(cd "$here/corpus/$target" && find . -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort)
    (IFS=,; echo "${seeds[*]}") >"$fuzz_build_dir/$work/seeds.txt"
    options=(-seed=$seed -runs="$count" -reload=0 -use_value_profile=0 -purge_allocator_interval=-1
        -timeout=30 -print_final_stats=1 -artifact_prefix="$work/" -seed_inputs=@"$work/seeds.txt")
    [ "$fuzz_fixed_addresses" = 1 ] || options+=(-use_cmp=0)
    log=$fuzz_build_dir/$work/log.txt
    result=passed
    started=$SECONDS
    fuzz_target "$target" "${options[@]}" "$work/new" >"$log" 2>&1 || result=FAILED
    # A report that did not stop the run still fails it.
    if grep -Eq "$fuzz_report_pattern" "$log"; then
        result=FAILED
    fi
    [ "$result" = passed ] || status=1
    executions=$(awk '/^stat::number_of_executed_units:/ { print $2 }' "$log")
    rate=$(awk '/^stat::average_exec_per_sec:/ { print $2 }' "$log")
    figures=$(grep -E '^#[0-9]+' "$log" | grep -o 'cov: [0-9]* ft: [0-9]* corp: [0-9]*' | tail -n 1)
    printf '%-14s %9s executions  %-34s %4ss %6s/s  %s\n' "$target" "${executions:-?}" \
        "$figures" $((SECONDS - started)) "${rate:-?}" "$result"
    if [ "$result" = FAILED ]; then
        if grep -Eq "$fuzz_report_pattern" "$log"; then
            grep -E -B2 -A40 "$fuzz_report_pattern" "$log" | head -n 80
        else
            tail -n 60 "$log"
        fi
        for input in $(ls "$fuzz_build_dir/$work" | grep -E "$fuzz_failure_pattern"); do
            fuzz_show_failure "$target" "$fuzz_build_dir/$work/$input"
        done
        echo "the whole log: $log"
    fi
done
exit $status
