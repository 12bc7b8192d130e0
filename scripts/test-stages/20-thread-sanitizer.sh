#!/usr/bin/env bash
# Builds the engine tests with ThreadSanitizer and runs the pedal switching
# storm: the audio thread, the loader thread and a thread that changes
# profiles, restores states and re-prepares the processor share the model
# slots, so every hand-over must be ordered by the swap protocol's atomics
# and lock. Any report fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${QB_JOBS:-$(nproc)}

# The runtime's CPU-dispatched loops (ifunc resolvers) run before the
# sanitizer's own start-up, so this build uses their portable versions.
cmake -S . -B build-tsan -G Ninja \
  -DQB_SANITIZERS=thread \
  -DCMAKE_CXX_FLAGS=-DQB_NO_TARGET_CLONES \
  -DQB_BUILD_BENCHMARKS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-tsan -j "$jobs" --target engine_tests

export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0"
# A shorter storm: the instrumented build runs several times slower.
export QB_STORM_CHANGES=${QB_STORM_CHANGES:-200}
filter='PedalSwitchingStorm.*:PedalLoader.*:PedalLoaderLifecycle.*:PedalLoaderRates.*'

# Newer kernels randomise the address space more than ThreadSanitizer's
# memory layout allows; running without randomisation avoids its start-up
# failure there and changes nothing elsewhere.
run=(build-tsan/tests/engine_tests --gtest_filter="$filter" --gtest_brief=1)
if command -v setarch >/dev/null 2>&1; then
  setarch "$(uname -m)" -R "${run[@]}"
else
  "${run[@]}"
fi
