#!/usr/bin/env bash
# Fuzzes the model-file reader and every registered configuration parser
# (through neural::create_dsp) under AddressSanitizer and
# UndefinedBehaviorSanitizer, seeded with the test fixtures, for a bounded
# time. Fails on any crash, sanitizer report, leak, time-out or memory blow-up.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build-fuzz
seconds=${QB_FUZZ_SECONDS:-75}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQB_RUNTIME_ONLY=ON -DQB_BUILD_FUZZERS=ON -DQB_BUILD_BENCHMARKS=OFF \
  -DQB_SANITIZERS=address,undefined >/dev/null
cmake --build "$build" --target model_file_fuzzer -j "$(nproc)"

corpus="$build/fuzz-corpus"
artifacts="$build/fuzz-artifacts/"
mkdir -p "$corpus" "$artifacts"

# Huge allocations asked for by a hostile file become std::bad_alloc (which
# the road catches) instead of an allocator abort.
export ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The runtime's own diagnostics (version warnings) would flood the CI log:
# the run goes to a log file, whose end is shown.
log="$build/fuzz.log"
status=0
"$build/tests/fuzz/model_file_fuzzer" \
  -max_total_time="$seconds" -max_len=16384 -timeout=10 \
  -rss_limit_mb=2048 -malloc_limit_mb=1024 \
  -dict=tests/fuzz/model_file.dict -artifact_prefix="$artifacts" \
  -print_final_stats=1 \
  "$corpus" tests/fixtures >"$log" 2>&1 || status=$?
if ((status != 0)); then
  grep -v "partially-supported version" "$log" | tail -n 80
  echo "Fuzzing failed (exit $status); the input is in $artifacts"
  exit "$status"
fi
grep -E "^(Done|stat::)" "$log"
