#!/usr/bin/env bash
# Builds the fuzz targets, gathers and replays every seed corpus (fuzz/corpus/<target>/
# and, for the answer target, the XML fixtures of tests/data), then runs each target for the
# given number of seconds (default 60), all targets at once. Fails when any target
# finds a crash, a leak, a hang or a broken invariant; the input that did it is kept
# in build/fuzz/findings/<target>/.
#   scripts/fuzz.sh [seconds]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

seconds="${1:-60}"
install_packages "${RAVELIN_PACKAGES[@]}"
build_preset fuzz

build="$RAVELIN_ROOT/build/fuzz"
targets=()
for dir in "$RAVELIN_ROOT/fuzz/corpus"/*/; do
    targets+=("$(basename "$dir")")
done

# The folders of tests/data whose fixtures seed a target besides its own fuzz/corpus/<target>/.
test_data_seeds() {
    case "$1" in
        fuzz_answer) echo app encodings geocoder reverse xml ;;
    esac
}

# Each target's seeds, made afresh: its own seeds, then the fixtures of the unit tests,
# named after their folder ("app-reverse.xml").
seeds="$build/seeds"
for target in "${targets[@]}"; do
    rm -rf "${seeds:?}/$target"
    mkdir -p "$seeds/$target"
    cp "$RAVELIN_ROOT/fuzz/corpus/$target"/* "$seeds/$target/"
    for folder in $(test_data_seeds "$target"); do
        for fixture in "$RAVELIN_ROOT/tests/data/$folder"/*.xml; do
            cp "$fixture" "$seeds/$target/$folder-$(basename "$fixture")"
        done
    done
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
    # The run grows a corpus of its own from the seeds; the seeds stay as they are.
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
