#!/usr/bin/env bash
# Installs what is missing (LibreOffice Calc with its window included, for the spreadsheet exchange), builds
# Kestrova with its LibreOffice plugin beside it, and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target kestrova
exec ./build/kestrova
