#!/usr/bin/env bash
# The window workload's runs, inside a network of their own (bench/run.sh starts
# it with `unshare -n`): the stand-in publisher serves a game on the launcher's
# built-in ports, and each run installs it twice, alternating: through the real
# launcher under a virtual X server, pressed with xdotool, and through the
# headless installer (zarvek-install-bench). Both are timed from the press to
# the verified packages (the turn to the extraction): the launcher's own log
# says when its main button was pressed and when the status turned to
# extracting. With --load N, N busy processes run beside each window run.
#
#   bench/window_journey.sh --bin-dir DIR --build-dir DIR --work DIR --volume-size SIZE
#       --filler-bytes N --runs N [--load N] [--limit-s S]
#
# Prints one line per run on standard output:
#   window VOLUME LOAD TOOL SECONDS|cut|failed LOAD1
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
bin="" build_dir="" work="" volume="" filler="" runs=3 load=0 limit_s=60
while (($#)); do
    case "$1" in
        --bin-dir) bin="$2"; shift 2 ;;
        --build-dir) build_dir="$2"; shift 2 ;;
        --work) work="$2"; shift 2 ;;
        --volume-size) volume="$2"; shift 2 ;;
        --filler-bytes) filler="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --load) load="$2"; shift 2 ;;
        --limit-s) limit_s="$2"; shift 2 ;;
        *) echo "window_journey: unknown option $1" >&2; exit 2 ;;
    esac
done
ip link set lo up

pids=()
xvfb_pid="" publisher_pid=""
stop_pid() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }
stop_load() {
    local pid
    for pid in "${pids[@]}"; do stop_pid "$pid"; done
    pids=()
}
cleanup() {
    stop_load
    [[ -n "$publisher_pid" ]] && stop_pid "$publisher_pid"
    [[ -n "$xvfb_pid" ]] && stop_pid "$xvfb_pid"
}
trap cleanup EXIT

log() { echo "$*" >&2; }

# The stand-in publisher on the launcher's built-in ports (this network is ours).
"$root/tools/publisher/run.sh" --root "$work/publisher" --bin-dir "$bin" --game-version 1 \
    --volume-size "$volume" --filler-bytes "$filler" >"$work/publisher.log" 2>&1 &
publisher_pid=$!
"$root/tools/publisher/wait-ready.sh" "$work/publisher.log" "$publisher_pid" >&2
game_cdn="http://127.0.0.1:18482/"
packages="$(grep -o '"sub_package_path"' "$work/publisher/www/game/Package.json" | wc -l)"
log "window ($volume volumes, $packages packages listed over all versions)"

# A virtual screen of our own; it tells its display number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display.txt" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 300); do grep -q . "$work/display.txt" 2>/dev/null && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display.txt")"

# A development configuration beside the launcher, enciphered as shipped ones are.
setting() { sed -n "s/^$1:STRING=//p" "$build_dir/CMakeCache.txt"; }
hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
printf '%s' '{"pf": 1, "channel_id": 1, "g": 1, "packageVersion": 1}' |
    openssl enc -aes-256-cbc -K "$(hex "$(setting ZARVEK_CONFIG_AES_KEY)")" -iv "$(hex "$(setting ZARVEK_CONFIG_AES_IV)")" |
    od -An -tx1 | tr -d ' \n' | tr 'a-f' 'A-F' >"$work/configure.dll"

# The time of the launcher log's first line that matches, in seconds since the epoch.
log_time() {
    local line
    line="$(grep -m1 -e "$2" "$1" || true)"
    [[ -n "$line" ]] || return 1
    # "[yy-MM-dd hh:mm:ss.zzz]..."
    date -d "20${line:1:8} ${line:10:12}" +%s.%N
}

start_load() {
    local i
    for ((i = 0; i < load; ++i)); do
        bash -c 'while :; do :; done' &
        pids+=($!)
    done
}

# A failed run's launcher folder and log stay for a look (WINDOW_KEEP_FAILED).
keep_failed() {
    [[ -n "${WINDOW_KEEP_FAILED:-}" ]] || return 0
    mkdir -p "$WINDOW_KEEP_FAILED"
    cp -r "$1" "$WINDOW_KEEP_FAILED/run-$(date +%s%N)"
}

# One run of the real launcher: prints the seconds from the press to the
# status "extracting", "cut" past the limit, "failed" when it never got there.
window_run() {
    local sandbox="$work/sandbox" launcher_pid window_id deadline pressed extracting
    rm -rf "$sandbox"
    mkdir -p "$sandbox/install" "$sandbox/home" "$sandbox/config" "$sandbox/data" "$sandbox/runtime" "$sandbox/tmp"
    chmod 700 "$sandbox/runtime"
    cp "$bin/ZarvekLauncher" "$sandbox/install/"
    ln -s "$bin/7z" "$sandbox/install/7z"
    cp "$work/configure.dll" "$sandbox/install/"
    (cd "$sandbox/install" && HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/config" XDG_DATA_HOME="$sandbox/data" \
        XDG_RUNTIME_DIR="$sandbox/runtime" TMPDIR="$sandbox/tmp" LANG=zh_CN.UTF-8 QT_QPA_PLATFORM=xcb \
        QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu \
        exec ./ZarvekLauncher >"$sandbox/output.txt" 2>&1) &
    launcher_pid=$!
    local diagnostic="$sandbox/install/ZarvekLauncher.log" settings="$sandbox/config/Zarvek/QuarloLauncher.conf"
    # Ready for the press: the status is stored as not installed and the window shows.
    deadline=$((SECONDS + 60))
    window_id=""
    while ((SECONDS < deadline)); do
        if grep -q '^gameStatus=0' "$settings" 2>/dev/null; then
            window_id="$(xdotool search --onlyvisible --pid "$launcher_pid" 2>/dev/null | head -1 || true)"
            [[ -n "$window_id" ]] && break
        fi
        sleep 0.1
    done
    if [[ -z "$window_id" ]]; then
        stop_pid "$launcher_pid"
        keep_failed "$sandbox"
        echo failed
        return
    fi
    # The page behind the window settles before the press.
    sleep 1
    ((load > 0)) && start_load
    xdotool mousemove --window "$window_id" 998 640 click 1 mousemove 1919 1079
    deadline=$((SECONDS + limit_s))
    while ((SECONDS < deadline)) && ! grep -q 'game status 5' "$diagnostic"; do sleep 0.05; done
    stop_load
    pressed="$(log_time "$diagnostic" 'main button pressed' || true)"
    extracting="$(log_time "$diagnostic" 'game status 5' || true)"
    stop_pid "$launcher_pid"
    if [[ -z "$pressed" ]]; then
        keep_failed "$sandbox"
        echo failed
    elif [[ -z "$extracting" ]]; then
        echo cut
    else
        awk -v a="$pressed" -v b="$extracting" 'BEGIN { printf "%.3f\n", b - a }'
    fi
}

# One run of the headless installer on the same content.
headless_run() {
    local out
    rm -rf "$work/headless"
    mkdir -p "$work/headless"
    ((load > 0)) && start_load
    out="$("$bin/zarvek-install-bench" --game-cdn "$game_cdn" --install-dir "$work/headless" \
        --time-limit-s "$limit_s" 2>/dev/null || true)"
    stop_load
    local wall
    wall="$(tr ' ' '\n' <<<"$out" | sed -n 's/^wall_s=//p')"
    if [[ -n "$wall" ]]; then echo "$wall"; elif grep -q cut_s <<<"$out"; then echo cut; else echo failed; fi
}

for ((run = 1; run <= runs; ++run)); do
    log "window $volume load=$load run $run/$runs"
    load1="$(cut -d' ' -f1 /proc/loadavg)"
    echo "window $volume $load installer $(headless_run) $load1"
    load1="$(cut -d' ' -f1 /proc/loadavg)"
    echo "window $volume $load window $(window_run) $load1"
done
