#!/usr/bin/env bash
# The test command: installs what is missing, builds and runs every test under a
# virtual X server. Arguments go to ctest (for example -L downloader, -R tst_utils).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"

"$root/tools/install-deps.sh"
BUILD_DIR="$build_dir" "$root/tools/build.sh"

cd "$build_dir"
xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --output-on-failure --parallel "$(nproc)" "$@"
