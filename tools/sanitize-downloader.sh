#!/usr/bin/env bash
# Builds the downloader library and its tests a second time with
# AddressSanitizer and UndefinedBehaviorSanitizer, in a build folder of their own,
# and runs those tests: any sanitizer report fails the run.
# Arguments go to ctest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${SANITIZE_BUILD_DIR:-$root/build-sanitize}"

"$root/tools/install-deps.sh"

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVEK_SANITIZE=ON

# Only what the downloader's tests need (its library, the test support, the tests).
targets=()
for source in "$root"/tests/downloader/tst_*.cpp; do
    targets+=("$(basename "$source" .cpp)")
done
cmake --build "$build_dir" --parallel "${JOBS:-$(nproc)}" --target "${targets[@]}"

suppressions="$root/tools/sanitize-suppressions.txt"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=0:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$suppressions:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

cd "$build_dir"
xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --output-on-failure --parallel "$(nproc)" -L downloader "$@"
