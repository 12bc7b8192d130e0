#!/usr/bin/env bash
# Builds the audio engine and the plug-in with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the engine tests and the hosted-VST3
# tests. Saved states come from hosts and project files, so the state reader
# (fed 100000 random and mutated blocks by the engine tests) and the signal
# chain must stay free of out-of-bounds reads, leaks and undefined behaviour.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${QB_JOBS:-$(nproc)}

cmake -S . -B build-engine-asan -G Ninja \
  -DQB_SANITIZERS=address,undefined \
  -DQB_BUILD_BENCHMARKS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-engine-asan -j "$jobs" --target engine_tests host_tests

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
build-engine-asan/tests/engine_tests --gtest_brief=1
xvfb-run -a -s "-screen 0 2200x1700x24" build-engine-asan/tests/host_tests --gtest_brief=1
