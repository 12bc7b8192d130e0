#!/usr/bin/env bash
# Builds the JUCE-free model runtime tests with ThreadSanitizer and runs the
# tests in which a building thread hands models to a processing thread while
# it processes (slimmable WaveNet size changes). Any reported race fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${QB_JOBS:-$(nproc)}

# QB_NO_TARGET_CLONES: the loader runs the ifunc resolvers of cloned
# functions before the ThreadSanitizer runtime is initialised, and an
# instrumented resolver crashes there; the baseline loops are what is tested.
cmake -S . -B build-tsan -G Ninja \
  -DCMAKE_CXX_FLAGS=-DQB_NO_TARGET_CLONES \
  -DQB_RUNTIME_ONLY=ON \
  -DQB_SANITIZERS=thread \
  -DQB_BUILD_BENCHMARKS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-tsan -j "$jobs" --target runtime_tests

export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1"
./build-tsan/tests/runtime_tests --gtest_brief=1 --gtest_filter='*Threads*'
