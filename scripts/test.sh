#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#   1. the Release build: unit tests, the hosted-VST3 tests and the editor
#      tests under Xvfb;
#   2. the model runtime under AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the loader and model hand-over stress tests under ThreadSanitizer;
#   4. the fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/install-deps.sh

echo "== Release build and tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
xvfb-run -a -s "-screen 0 2200x1700x24" ctest --test-dir build --output-on-failure -j 2

for stage in scripts/test-stages/*.sh; do
  [[ -e "$stage" ]] || continue
  echo "== $(basename "$stage" .sh)"
  bash "$stage"
done
echo "All tests passed."
