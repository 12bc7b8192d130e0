#!/usr/bin/env bash
# Installs what is missing and builds the QUILLBROOKE VST3 (Release).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target Quillbrooke_VST3
echo
echo "Built: $(pwd)/build/plugin/Quillbrooke_artefacts/Release/VST3/QUILLBROOKE.vst3"
