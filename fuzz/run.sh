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

# Runs per target, the corpus replay included, chosen so that the whole step
# takes about 4.5 minutes on the 2-core CI machine: each count is the seconds
# given to the target times the executions per second of CPU time it reached
# there with this seed (run.sh prints each target's executions and CPU
# seconds; measure again after a target gets faster or slower, and change its
# count here). The small targets stop finding coverage within seconds, so
# most of the time goes to the heavy ones.
declare -A runs=(
    [normalise]=600000     # 15 s at 40000/s
    [text_view]=1250       # 80 s at 15/s
    [period]=1500000       #  5 s at 300000/s
    [access_keys]=250000   # 20 s at 12500/s
    [text_document]=11000  # 55 s at 200/s
    [wrap_map]=6000        # 85 s at 70/s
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
    TIMEFORMAT='%U %S'
    { time fuzz_target "$target" "${options[@]}" "$work/new" >"$log" 2>&1 || result=FAILED; } \
        2>"$fuzz_build_dir/$work/cpu.txt"
    cpu=$(awk '{ printf "%.0f", $1 + $2 }' "$fuzz_build_dir/$work/cpu.txt")
    # A report that did not stop the run still fails it.
    if grep -Eq "$fuzz_report_pattern" "$log"; then
        result=FAILED
    fi
    [ "$result" = passed ] || status=1
    executions=$(awk '/^stat::number_of_executed_units:/ { print $2 }' "$log")
    figures=$(grep -E '^#[0-9]+' "$log" | grep -o 'cov: [0-9]* ft: [0-9]* corp: [0-9]*' | tail -n 1)
    printf '%-14s %9s executions  %-34s %4ss (CPU %ss)  %s\n' "$target" "${executions:-?}" \
        "$figures" $((SECONDS - started)) "$cpu" "$result"
    if [ "$result" = FAILED ]; then
        if grep -Eq "$fuzz_report_pattern" "$log"; then
            grep -E -B2 -A40 "$fuzz_report_pattern" "$log" | head -n 80 || true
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
