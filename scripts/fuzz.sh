#!/usr/bin/env bash
# Builds the fuzz targets, replays every seed corpus, then runs each target for the
# given number of seconds (default 60), all targets at once. Fails when any target
# finds a crash, a leak, a hang or a broken invariant; the input that did it is kept
# in build/fuzz/findings/<target>/.
#   scripts/fuzz.sh [seconds]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

seconds="${1:-60}"
install_packages "${RAVELIN_PACKAGES[@]}"
build_preset fuzz

build="$RAVELIN_ROOT/build/fuzz"
seeds="$RAVELIN_ROOT/fuzz/corpus"
targets=()
for dir in "$seeds"/*/; do
    targets+=("$(basename "$dir")")
done

# One input may take at most 10 s (anything slower is a hang) and 2 GiB.
options=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1)

dictionary_option() {
    local dictionary="$RAVELIN_ROOT/fuzz/dict/$1.dict"
    if [ -f "$dictionary" ]; then echo "-dict=$dictionary"; fi
}

echo "== replaying the seed corpora"
for target in "${targets[@]}"; do
    "$build/fuzz/$target" "${options[@]}" -runs=0 "$seeds/$target" >"$build/$target.replay.log" 2>&1 || {
        cat "$build/$target.replay.log"
        echo "$target fails on its own seed corpus"
        exit 1
    }
done

echo "== fuzzing each target for $seconds s"
pids=()
for target in "${targets[@]}"; do
    # The run grows a corpus of its own from the seeds; the tree's seeds stay as they are.
    mkdir -p "$build/corpus/$target" "$build/findings/$target"
    "$build/fuzz/$target" "${options[@]}" $(dictionary_option "$target") \
        -max_total_time="$seconds" -artifact_prefix="$build/findings/$target/" \
        "$build/corpus/$target" "$seeds/$target" >"$build/$target.log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    target="${targets[$i]}"
    if wait "${pids[$i]}"; then
        echo "$target: $(grep -E '^#[0-9]+' "$build/$target.log" | tail -n 1)"
    else
        failed=1
        echo "$target: FINDING (log: $build/$target.log)"
        grep -E 'ERROR|invariant broken|runtime error|SUMMARY|Test unit written' "$build/$target.log" || true
    fi
done
exit "$failed"
