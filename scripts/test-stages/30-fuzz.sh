#!/usr/bin/env bash
# Fuzzes model creation under AddressSanitizer and UndefinedBehaviorSanitizer
# for a bounded time, with a memory limit (-rss_limit_mb, -malloc_limit_mb)
# and a per-input time limit:
#   1. replays every model file in tests/fuzz/regressions/ (files that once
#      crashed, hung or ran away) through the byte-level target, whole;
#   2. runs the structure-aware target (valid skeletons of every
#      architecture, nested into each other, with mutated sizes, channel
#      counts, nesting depth, value types and weight counts) and the
#      byte-level target (the model-file reader and every parser, seeded
#      with the test fixtures) side by side.
# Fails on any crash, sanitizer report, leak, time-out or memory blow-up; the
# failing input is kept in build-fuzz/fuzz-artifacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build-fuzz
structured_seconds=${QB_FUZZ_STRUCTURED_SECONDS:-100}
bytes_seconds=${QB_FUZZ_SECONDS:-100}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQB_RUNTIME_ONLY=ON -DQB_BUILD_FUZZERS=ON -DQB_BUILD_BENCHMARKS=OFF \
  -DQB_SANITIZERS=address,undefined >/dev/null
cmake --build "$build" --target model_file_fuzzer structured_model_fuzzer -j "$(nproc)"

artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts" "$build/fuzz-corpus" "$build/structured-corpus"

# Huge allocations asked for by a hostile file become std::bad_alloc (which
# the road catches) instead of an allocator abort; a single allocation above
# -malloc_limit_mb still fails the run, since no model file may plan that
# much.
export ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
limits=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024)

# The runtime's own diagnostics (version warnings) would flood the CI log:
# each run goes to a log file, whose end is shown when it fails.
fail() { # log, what
  grep -v "partially-supported version" "$1" | tail -n 80
  echo "$2 failed; the input is in $artifacts/"
  exit 1
}

echo "-- replaying tests/fuzz/regressions"
shopt -s nullglob
regressions=(tests/fuzz/regressions/*.json)
if ((${#regressions[@]} > 0)); then
  # Given as files, the inputs run whole (a corpus directory would cut them
  # to -max_len).
  "$build/tests/fuzz/model_file_fuzzer" "${limits[@]}" \
    -artifact_prefix="$artifacts/regression-" "${regressions[@]}" \
    >"$build/regressions.log" 2>&1 || fail "$build/regressions.log" "Regression replay"
  echo "${#regressions[@]} regression files pass"
fi

echo "-- structure-aware and byte-level fuzzing (${structured_seconds}s, ${bytes_seconds}s)"
# -len_control=0: the generator needs a few hundred bytes of choices from
# the start to reach nested models.
"$build/tests/fuzz/structured_model_fuzzer" "${limits[@]}" \
  -max_total_time="$structured_seconds" -max_len=2048 -len_control=0 \
  -artifact_prefix="$artifacts/structured-" -print_final_stats=1 \
  "$build/structured-corpus" >"$build/structured-fuzz.log" 2>&1 &
structured=$!
"$build/tests/fuzz/model_file_fuzzer" "${limits[@]}" \
  -max_total_time="$bytes_seconds" -max_len=16384 \
  -dict=tests/fuzz/model_file.dict -artifact_prefix="$artifacts/bytes-" \
  -print_final_stats=1 \
  "$build/fuzz-corpus" tests/fixtures >"$build/fuzz.log" 2>&1 &
bytes=$!

status=0
wait "$structured" || status=1
((status == 0)) || { kill "$bytes" 2>/dev/null || true; fail "$build/structured-fuzz.log" "Structure-aware fuzzing"; }
wait "$bytes" || fail "$build/fuzz.log" "Byte-level fuzzing"
for log in "$build/structured-fuzz.log" "$build/fuzz.log"; do
  echo "$(basename "$log"):"
  grep -E "^(Done|stat::)|cov: .*(DONE|pulse)" "$log" | tail -n 7
done
