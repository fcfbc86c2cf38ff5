#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs the whole test suite headless;
# then builds the suite again in build-asan/ under AddressSanitizer and UndefinedBehaviorSanitizer and runs
# it there too. Both runs must pass. KESTROVA_JOBS limits the parallel compile jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The sources keep the project's format (.clang-format): a file that differs fails the run before anything is built,
# with the lines it would change.
find src tests bench \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format --dry-run --Werror
jobs=(${KESTROVA_JOBS:+-j "$KESTROVA_JOBS"})
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    # Paths inside the clone are hashed relative to it, so a clone in another folder reuses the cache.
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
fi
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_WERROR=ON "${launcher[@]}"
cmake --build build "${jobs[@]}"
(cd build && ctest --output-on-failure --timeout 600)

# The sanitizer options of each test are set by tests/CMakeLists.txt.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_WERROR=ON -DKESTROVA_SANITIZE=ON \
    "${launcher[@]}"
cmake --build build-asan "${jobs[@]}"
(cd build-asan && ctest --output-on-failure --timeout 900)
