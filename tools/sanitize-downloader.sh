#!/usr/bin/env bash
# Builds the downloader library and its tests twice more, each in a build
# folder of its own: with AddressSanitizer and UndefinedBehaviorSanitizer, then
# with ThreadSanitizer; runs those tests under each. Any sanitizer report fails
# the run. Arguments go to ctest.
#
#   SANITIZERS="thread" tools/sanitize-downloader.sh    # one of the two runs
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${SANITIZE_BUILD_DIR:-$root/build-sanitize}"
tsan_build_dir="${TSAN_BUILD_DIR:-$root/build-tsan}"
sanitizers="${SANITIZERS:-address thread}"

"$root/tools/install-deps.sh"

# Only what the downloader's tests need (its library, the test support, the
# tests), and the test of the platform's MD5, which the writer feeds as it writes.
targets=(tst_md5)
for source in "$root"/tests/downloader/tst_*.cpp; do
    targets+=("$(basename "$source" .cpp)")
done

build() { # build DIR CMAKE-OPTION
    cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$2"
    cmake --build "$1" --parallel "${JOBS:-$(nproc)}" --target "${targets[@]}"
}

run_tests() { # run_tests DIR ctest-arguments...
    local dir="$1"; shift
    (cd "$dir" && xvfb-run -a -s "-screen 0 1920x1080x24" \
        ctest --output-on-failure --parallel "$(nproc)" -L downloader "$@" &&
        ctest --output-on-failure -R '^tst_md5$' "$@")
}

if [[ " $sanitizers " == *" address "* ]]; then
    build "$build_dir" -DZARVEK_SANITIZE=ON
    export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=0:strict_string_checks=1"
    export LSAN_OPTIONS="suppressions=$root/tools/sanitize-suppressions.txt:print_suppressions=0"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    run_tests "$build_dir" "$@"
    unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
fi

if [[ " $sanitizers " == *" thread "* ]]; then
    build "$tsan_build_dir" -DZARVEK_SANITIZE_THREAD=ON
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=4:suppressions=$root/tools/tsan-suppressions.txt:print_suppressions=0"
    # Without address randomisation: the thread checker's fixed memory layout
    # then fits whatever randomisation the kernel is set to.
    setarch "$(uname -m)" -R bash -c "$(declare -f run_tests); run_tests \"\$@\"" run_tests "$tsan_build_dir" "$@"
fi
