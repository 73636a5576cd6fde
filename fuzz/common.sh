# What fuzz/run.sh and fuzz/campaign.sh share, sourced by both: the targets,
# their build, the environment they run in and the report of a failure.

fuzz_source=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fuzz_all_targets=(normalise text_view period access_keys text_document wrap_map)

# fuzz_build ROOT TARGET...: builds the targets with clang (libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer) into ROOT/fuzz, which
# becomes fuzz_build_dir.
fuzz_build()
{
    fuzz_build_dir=$(realpath -m "$1")/fuzz
    shift
    local target
    for target in "$@"; do
        if [ ! -d "$fuzz_source/corpus/$target" ]; then
            echo "no fuzz target '$target'; there are: ${fuzz_all_targets[*]}" >&2
            return 2
        fi
    done
    cmake -S "$fuzz_source" -B "$fuzz_build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER=clang++ >/dev/null
    cmake --build "$fuzz_build_dir" -j2 --target "${@/%/_fuzzer}"
    cp "$fuzz_source/../tests/lsan.supp" "$fuzz_build_dir/lsan.supp"
}

# A target runs in the build folder with a fixed environment, relative paths
# and, where the system allows it, without address space randomisation: what
# libFuzzer learns from comparisons (-use_cmp) includes pointers, and stack
# and library addresses that move from one run to the next change the inputs
# it tries. Qt's hash seed is fixed too, so that the order of a QHash is the
# same in every run.
fuzz_env=(env -i "PATH=/usr/bin:/bin" "HOME=${HOME:-/root}" LC_ALL=C.UTF-8 QT_HASH_SEED=0
    UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions=lsan.supp:print_suppressions=0)
if setarch -R true 2>/dev/null; then
    fuzz_env+=(setarch -R)
    fuzz_fixed_addresses=1
else
    fuzz_fixed_addresses=0
fi

# fuzz_target TARGET ARG...: runs the target's fuzzer from the build folder,
# where every path in ARG is relative to it.
fuzz_target()
{
    local target=$1
    shift
    (cd "$fuzz_build_dir" && "${fuzz_env[@]}" "./${target}_fuzzer" "$@")
}

# The inputs that a fault leaves behind, as libFuzzer names them.
fuzz_failure_pattern='^(crash|leak|timeout|oom)-'

# Lines of a log that report a fault: libFuzzer's, a sanitizer's, or an
# oracle's (each fuzzer says "... oracle failed: ...").
fuzz_report_pattern='ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer)|runtime error:|WARNING: [A-Za-z]*Sanitizer|oracle failed'

# fuzz_show_failure TARGET INPUT: the input, as hex and as base64, and the
# one command that replays it from that base64, whatever is left of the
# build folder's work.
fuzz_show_failure()
{
    local target=$1 input=$2
    local name
    name=$(basename "$input")
    echo "--- $target: $name ($(stat -c %s "$input") bytes)"
    od -A d -t x1z -v "$input" | head -n 64 || true
    [ "$(stat -c %s "$input")" -le 1024 ] || echo "(the first 1024 bytes)"
    local env_line
    env_line=$(printf '%q ' "${fuzz_env[@]}")
    echo "reproduce:"
    echo "  echo '$(base64 -w 0 "$input")' | base64 -d > /tmp/$target-$name &&" \
        "cd $(printf '%q' "$fuzz_build_dir") && $env_line./${target}_fuzzer /tmp/$target-$name"
}
