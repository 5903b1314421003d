#!/usr/bin/env bash
# Builds the launcher, starts the stand-in publisher on the default ports of the
# build settings and runs the launcher against it.
#
#   tools/run-launcher.sh [options] [-- launcher arguments]
#     --game-version N      publish game version N before the launcher starts
#     --launcher-version N  publish launcher version N before the launcher starts
#                           (without these, what was published last stays published;
#                           the first run publishes version 1 of both)
#     --filler-bytes N      with --game-version: N random bytes more in the game package
#     --volume-size SIZE    with --game-version: publish the game as 7-Zip volumes of
#                           SIZE each (e.g. 256k), as real games ship
#     --limit-rate RATE     serve the game content at RATE per connection, slow enough
#                           to watch a download and to pause it. nginx sends each
#                           request its first second's worth at once: only packages of
#                           several seconds' worth come slowly, e.g. one package with
#                           --filler-bytes 50000000 --limit-rate 300k, or volumes with
#                           --volume-size 256k --filler-bytes 30000000 --limit-rate 100k
#     --fresh               start over: remove the installed game, the launcher's
#                           configuration and settings, and everything published; the
#                           settings are the user's, shared by the launchers of every
#                           checkout
#     --root DIR            the publisher's content and server folder (default
#                           build/publisher)
#
# The publisher keeps serving while the launcher runs, and through a launcher
# update: until no launcher and no updater of this build runs any more. One
# launcher runs per user (HOME and XDG_RUNTIME_DIR): while another one runs, of
# this checkout or another, the script says which and ends with exit 3.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"

publisher_options=()
publisher_root="$build_dir/publisher"
fresh=0
launcher_arguments=()
while (($#)); do
    case "$1" in
        --game-version|--launcher-version|--filler-bytes|--volume-size|--limit-rate)
            [[ $# -ge 2 ]] || { echo "run-launcher: $1 needs a value" >&2; exit 2; }
            publisher_options+=("$1" "$2"); shift 2 ;;
        --fresh) fresh=1; shift ;;
        --root)
            [[ $# -ge 2 ]] || { echo "run-launcher: $1 needs a folder" >&2; exit 2; }
            publisher_root="$2"; shift 2 ;;
        --) shift; launcher_arguments=("$@"); break ;;
        -h|--help) sed -n '2,29p' "$0"; exit 0 ;;
        *) echo "run-launcher: unknown option $1 (launcher arguments go after --)" >&2; exit 2 ;;
    esac
done

# One launcher per user: every launcher and updater takes a lock in the user's
# runtime folder (where Qt finds it) and holds a file lock on it while it runs.
# A second launcher would only show "Launcher is running" and end, under a
# virtual X server on a screen nobody sees.
instance_lock_holder() {
    local folder="${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}/runtime-$(id -un)}" lock pid program
    for lock in "$folder"/zarvek-instance-*.lock; do
        [[ -f "$lock" ]] || continue
        # 75: the lock is held; anything else (free, or gone meanwhile) is no holder.
        flock -n -E 75 "$lock" true 2>/dev/null && continue
        [[ $? -eq 75 ]] || continue
        pid="$(head -n 1 "$lock" 2>/dev/null || true)"
        program="$(readlink "/proc/$pid/exe" 2>/dev/null || echo "not visible from here")"
        echo "process ${pid:-?} ($program), which holds $lock"
        return 0
    done
    return 1
}
refuse_beside_another_launcher() {
    echo "run-launcher: another launcher or updater of this user runs: $1." >&2
    echo "  A launcher started now would only say \"Launcher is running\". Close that one, or run this" >&2
    echo "  one apart with a home and runtime folder of its own (README: \"Two launchers at once\")." >&2
    exit 3
}
if holder="$(instance_lock_holder)"; then
    refuse_beside_another_launcher "$holder"
fi

"$root/tools/install-deps.sh"
# Only what this script runs: the launcher (which puts the 7-Zip link beside it),
# the updater and the stand-in game the publisher packs; the tests stay unbuilt.
if [[ ! -f "$build_dir/build.ninja" ]]; then
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}"
fi
cmake --build "$build_dir" --parallel "${JOBS:-$(nproc)}" --target ZarvekLauncher Upvane QuarloGame
bin="$build_dir/bin"
settings_file="${XDG_CONFIG_HOME:-$HOME/.config}/Zarvek/QuarloLauncher.conf"

if ((fresh)); then
    rm -rf "$bin/Quarlo" "$bin/temp" "$bin/configure.dll" "$bin/Upvane_temp" "$bin/launcher-release.txt" \
        "$publisher_root/www" "$settings_file"
    echo "starting over: no game, no launcher configuration, nothing published, and no launcher settings in $settings_file (the user's, shared by every checkout)"
fi

# A development configuration beside the launcher, enciphered with the build's
# key and vector (AES-256-CBC, PKCS #7, upper-case hexadecimal), as shipped ones are.
if [[ ! -f "$bin/configure.dll" ]]; then
    setting() { sed -n "s/^$1:STRING=//p" "$build_dir/CMakeCache.txt"; }
    hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
    printf '%s' '{"pf": 1, "channel_id": 1, "g": 1, "packageVersion": 1, "zkChannelId": 1, "zkChannelIdSecond": 1}' |
        openssl enc -aes-256-cbc -K "$(hex "$(setting ZARVEK_CONFIG_AES_KEY)")" \
            -iv "$(hex "$(setting ZARVEK_CONFIG_AES_IV)")" |
        od -An -tx1 | tr -d ' \n' | tr 'a-f' 'A-F' >"$bin/configure.dll"
    echo "wrote a development configuration to $bin/configure.dll"
fi

# The publisher's output goes to the terminal as it comes (packing a big game
# takes a while) and to its log, where the wait below looks for "publisher
# ready". The log is emptied first, so no word of an earlier run counts. tee
# ignores Ctrl-C, so it passes on the publisher's last words; it ends with the
# publisher's server, the last holder of the pipe.
publisher_log="$build_dir/publisher.log"
: >"$publisher_log"
exec {publisher_output}> >(trap '' INT; exec tee "$publisher_log")
publisher_tee=$!
"$root/tools/publisher/run.sh" --root "$publisher_root" --bin-dir "$bin" "${publisher_options[@]}" \
    >&"$publisher_output" 2>&1 &
publisher=$!
exec {publisher_output}>&-
stop_publisher() {
    kill -TERM "$publisher" 2>/dev/null || true
    wait "$publisher" "$publisher_tee" 2>/dev/null || true
}
trap stop_publisher EXIT
if ! "$root/tools/publisher/wait-ready.sh" "$publisher_log" "$publisher" 2>/dev/null; then
    stop_publisher
    echo "run-launcher: the stand-in publisher did not start (its log: $publisher_log); the launcher is not run" >&2
    exit 1
fi

# Chromium's sandbox refuses to run as root; the web page then needs it off.
if [[ $(id -u) -eq 0 ]]; then
    export QTWEBENGINE_DISABLE_SANDBOX=1
    echo "running as root: the web page's sandbox is off for this run"
fi

# The launcher and, through a launcher update, its updater and the launcher it
# starts again.
follow=("$root/tools/launcher-chain.sh" "$bin" "${launcher_arguments[@]}")
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    # No screen: a virtual one, kept until the last launcher of the chain ends.
    export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --disable-gpu"
    echo "no display: running under a virtual X server"
    follow=(xvfb-run -a -s "-screen 0 1920x1080x24" "${follow[@]}")
fi
echo "the launcher keeps its version as \"currentLauncherVersion\" in $settings_file"
cd "$bin"
# A launcher that got the lock starts its log afresh; one refused leaves it as it was.
log_before="$(stat -c '%i %y' ZarvekLauncher.log 2>/dev/null || true)"
"${follow[@]}"
# The lock was free a moment ago: a launcher that took it since refused ours.
if [[ "$(stat -c '%i %y' ZarvekLauncher.log 2>/dev/null || true)" == "$log_before" ]] &&
    holder="$(instance_lock_holder)"; then
    refuse_beside_another_launcher "$holder"
fi
