#!/usr/bin/env bash
# Builds the JUCE-free model runtime with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs its tests. Model files are untrusted
# input, so the reader, the weight handling and the block processing must
# stay free of out-of-bounds reads, leaks and undefined behaviour.
# The first finding stops the run with a non-zero exit.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${QB_JOBS:-$(nproc)}

cmake -S . -B build-asan -G Ninja \
  -DQB_RUNTIME_ONLY=ON \
  -DQB_SANITIZERS=address,undefined \
  -DQB_BUILD_BENCHMARKS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-asan -j "$jobs"

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
ctest --test-dir build-asan --output-on-failure -j 2
