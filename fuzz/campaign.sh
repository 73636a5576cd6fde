#!/usr/bin/env bash
# A fuzz campaign: random exploration, apart from the tests' fuzz step
# (fuzz/run.sh), whose verdict must repeat. Builds the targets as run.sh does
# and fuzzes them one after the other with random seeds, one process per core,
# splitting the minutes evenly. Inputs that add coverage are kept in the build
# folder (campaign/<target>/new), never in the committed corpus; a later
# campaign goes on from them. Prints every failure with its
# input and the command that replays it, then per target the minutes,
# executions, new inputs and failures, and how to add the new inputs to the
# committed corpus. Fails when any target failed.
# Usage: fuzz/campaign.sh MINUTES [target...]   (all targets by default)
# ORVO_FUZZ_ROOT: the build root, as run.sh's argument (default build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

if [ $# -lt 1 ] || ! [[ $1 =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: fuzz/campaign.sh MINUTES [target...]; targets: ${fuzz_all_targets[*]}" >&2
    exit 2
fi
minutes=$1
targets=("${@:2}")
[ ${#targets[@]} -gt 0 ] || targets=("${fuzz_all_targets[@]}")
fuzz_build "${ORVO_FUZZ_ROOT:-$here/../build}" "${targets[@]}"

workers=$(nproc)
seconds=$((minutes * 60 / ${#targets[@]}))
stamp=$(date +%Y%m%d-%H%M%S)
summary=()
status=0
for target in "${targets[@]}"; do
    work=campaign/$target
    failures=$work/failures/$stamp
    mkdir -p "$fuzz_build_dir/$work/new" "$fuzz_build_dir/$failures"
    log=$fuzz_build_dir/$work/log-$stamp
    before=$(find "$fuzz_build_dir/$work/new" -type f | wc -l)
    echo "$target: $((seconds / 60))m$((seconds % 60))s with $workers workers (logs: $log-*.txt)"
    started=$SECONDS
    deadline=$(($(date +%s) + seconds))
    # Each worker fuzzes until the deadline, starting again after a failure
    # with the time that is left. The new inputs' folder comes first:
    # libFuzzer writes what it finds to the first corpus folder, only reads
    # the others, and every second takes in what the other worker found.
    for worker in $(seq "$workers"); do
        while left=$((deadline - $(date +%s))) && [ "$left" -gt 0 ]; do
            fuzz_target "$target" -max_total_time="$left" -timeout=30 -print_final_stats=1 \
                -artifact_prefix="$failures/" "$work/new" "$here/corpus/$target" \
                >>"$log-$worker.txt" 2>&1 || true
        done &
    done
    wait
    elapsed=$((SECONDS - started))
    executions=$(cat "$log"-*.txt | awk '/^stat::number_of_executed_units:/ { n += $2 } END { print n + 0 }')
    added=$(($(find "$fuzz_build_dir/$work/new" -type f | wc -l) - before))
    inputs=$(ls "$fuzz_build_dir/$failures" | grep -E "$fuzz_failure_pattern" || true)
    found=$(printf '%s' "$inputs" | grep -c . || true)
    shown=0
    for input in $inputs; do
        if [ $shown -eq 10 ]; then
            echo "--- $target: $((found - shown)) more in $fuzz_build_dir/$failures"
            break
        fi
        fuzz_show_failure "$target" "$fuzz_build_dir/$failures/$input"
        shown=$((shown + 1))
    done
    if [ "$found" -gt 0 ]; then
        cat "$log"-*.txt | grep -E "$fuzz_report_pattern" | sort | uniq -c | sort -rn | head -n 10 || true
        status=1
    fi
    rmdir "$fuzz_build_dir/$failures" 2>/dev/null || true
    summary+=("$(printf '%-14s %6s min %12s executions %6s new inputs %4s failures' "$target" \
        "$(awk -v s="$elapsed" 'BEGIN { printf "%.1f", s / 60 }')" "${executions:-?}" "$added" "$found")")
done

echo
printf '%s\n' "${summary[@]}"
echo
echo "The new inputs stay in $fuzz_build_dir/campaign/<target>/new. To add those that"
echo "bring coverage the committed corpus lacks, merge them into it (libFuzzer keeps"
echo "the smallest inputs that cover the same), for example:"
for target in "${targets[@]}"; do
    echo "  (cd $(printf '%q' "$fuzz_build_dir") && ./${target}_fuzzer -merge=1 $(printf '%q' "$here/corpus/$target") campaign/$target/new)"
done
exit $status
