#!/usr/bin/env bash
# Redraws the launcher's pictures under Resource/ and channel/ (they are committed;
# builds do not run this).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
g++ -std=c++17 -fPIC -O1 -o "$out/draw_pictures" "$root/tools/pictures/draw_pictures.cpp" \
    $(pkg-config --cflags --libs Qt5Gui)
QT_QPA_PLATFORM=offscreen "$out/draw_pictures" "$root"
