#!/usr/bin/env bash
# The download benchmark. Serves files from a real nginx on 127.0.0.1 and
# fetches them, alternating, with our programs and with the peers. Every tool is
# timed alike, as a whole process from its start to its exit: wall time around
# the process, CPU time and peak memory from GNU time. Workloads:
#
#   install  the installer's queue, headless (zarvek-install-bench: reads the
#            package list, presses "download", ends at the verified packages)
#            beside the downloader alone on the same list and curl:
#              game  the stand-in publisher's game in 256 KiB 7-Zip volumes
#                    (tools/publisher/run.sh --volume-size 256k
#                    --filler-bytes 30000000, about 115 packages)
#              list  300 packages of 64 KiB from a package list of the bench's own
#            ratios: installer / downloader alone (target 1.5 or less on the
#            game), installer / curl (target 2 or less on the list)
#   large    one 1 GiB file at N = 1, 4, 6 connections
#   small    a queue of 300 files of 64 KiB-2 MiB at 6 connections; curl
#            fetches the list in one process, aria2c from an input file
#   distant  one 256 MiB file behind a proxy that delays every request by
#            300 ms, at N = 1 and 3; ours also with one request per connection
#   huge     one 4 GiB file at 6 connections
#   verify   the check of a 2 GiB game whose packages all lie in "temp" already
#            (as after a cut download): the installer's run from the press to
#            the extraction is the reading of every package, off the GUI thread;
#            beside md5sum on the same files. The installer's stall_ms is the
#            longest the event loop (the window's) went without turning while it
#            ran (target 100 ms or less)
#   window   the real launcher under a virtual X server, pressed with xdotool, in
#            a network of its own with the stand-in publisher on the launcher's
#            built-in ports (bench/window_journey.sh): from the press to the
#            verified packages (the turn to the extraction), beside the headless
#            installer on the same content, on 64 KiB volumes (filler 19000000
#            bytes, about 290 packages) and 256 KiB volumes (filler 30000000);
#            the 64 KiB game also with BENCH_WINDOW_LOAD busy processes (default
#            one and a half per core) beside every run
#            ratios: window / headless installer (target 1.5 or less), window
#            under load / window quiet (target 3 or less)
#   limited  the stand-in publisher's game (filler 30 MB) behind a rate limit per
#            connection (nginx's limit_rate, 300k), published as one package, as
#            1 MiB volumes and as 4 MiB volumes, through the headless installer at
#            its connection count; ratios: each volume size's press-to-verified /
#            the one package's (target 1.25 or less: no connection idles across
#            file boundaries, nor within a file of a few MiB)
#
# Peers: aria2c (-x N -s N -k 1M) both with its MD5 check (--checksum, which it
# runs after the download) and without; curl, alone and followed by md5sum;
# md5sum alone on the served files (the floor of any verified download).
#
# Load: before each run the script waits for a quiet machine (at most half the
# cores busy, sampled over half a second), within a budget; each run prints the
# cores that other processes kept busy while it ran (the machine's busy time less
# the tool's and the servers' own) and the 1-minute load average. A run whose
# others' load passed half the cores is marked "busy" and counted in the
# summary. Ours keeps two to three threads busy where curl keeps one: it needs
# spare cores, and other load slows it more than it slows curl.
#
#   bench/run.sh                              # everything, three runs each
#   BENCH_WORKLOADS="install small" bench/run.sh
#   BENCH_RUNS=5 BENCH_CONNECTIONS="6" bench/run.sh
#
# Other knobs: BENCH_SIZE_MIB (large), BENCH_SMALL_FILES, BENCH_SMALL_CONNECTIONS,
# BENCH_DELAY_MS, BENCH_DISTANT_MIB, BENCH_DISTANT_CONNECTIONS, BENCH_HUGE_MIB,
# BENCH_HUGE_CONNECTIONS, BENCH_HUGE_RUNS (default 3), BENCH_GAME_VOLUME,
# BENCH_GAME_FILLER, BENCH_LIST_FILES, BENCH_LIST_KIB, BENCH_VERIFY_MIB (default 2048),
# BENCH_VERIFY_PACKAGE_MIB (default 256), BENCH_INSTALL_CONNECTIONS
# (the downloader alone; default what the installer takes on this machine, as
# zarvek-download-bench --print-connections says),
# BENCH_WINDOW_GAMES (volume:filler pairs, default "64k:19000000 256k:30000000"),
# BENCH_WINDOW_LOAD (busy processes of the loaded runs; 0 skips them),
# BENCH_LIMIT_RATE, BENCH_LIMIT_VOLUMES (default "1m 4m"), BENCH_LIMIT_FILLER
# (limited; a run is cut at 4 times the one package's time at that rate),
# BENCH_INSTALL_LIMIT_S (longest run of the installer, default 60; a run cut
# there is reported as such), BENCH_QUIET_WAIT_S (the longest the whole
# benchmark waits for a quiet machine, default 600; 0 never waits), BENCH_PORT
# (first of six ports, default 18490), BENCH_TMP (the folder of the files,
# default /tmp; removed at the end).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
workloads="${BENCH_WORKLOADS:-install verify large small distant huge limited window}"
runs="${BENCH_RUNS:-3}"
size_mib="${BENCH_SIZE_MIB:-1024}"
connections="${BENCH_CONNECTIONS:-1 4 6}"
small_files="${BENCH_SMALL_FILES:-300}"
small_connections="${BENCH_SMALL_CONNECTIONS:-6}"
delay_ms="${BENCH_DELAY_MS:-300}"
distant_mib="${BENCH_DISTANT_MIB:-256}"
distant_connections="${BENCH_DISTANT_CONNECTIONS:-1 3}"
huge_mib="${BENCH_HUGE_MIB:-4096}"
huge_connections="${BENCH_HUGE_CONNECTIONS:-6}"
huge_runs="${BENCH_HUGE_RUNS:-3}"
game_volume="${BENCH_GAME_VOLUME:-256k}"
game_filler="${BENCH_GAME_FILLER:-30000000}"
list_files="${BENCH_LIST_FILES:-300}"
list_kib="${BENCH_LIST_KIB:-64}"
verify_mib="${BENCH_VERIFY_MIB:-2048}"
verify_package_mib="${BENCH_VERIFY_PACKAGE_MIB:-256}"
cores="$(nproc)"
install_limit_s="${BENCH_INSTALL_LIMIT_S:-60}"
quiet_budget_s="${BENCH_QUIET_WAIT_S:-600}"
port="${BENCH_PORT:-18490}"
proxy_port=$((port + 1))
started=$SECONDS

has() { [[ " $workloads " == *" $1 "* ]]; }

need_packages=()
command -v nginx >/dev/null || need_packages+=(nginx-light)
command -v aria2c >/dev/null || need_packages+=(aria2)
command -v curl >/dev/null || need_packages+=(curl)
command -v python3 >/dev/null || need_packages+=(python3)
command -v 7z >/dev/null || need_packages+=(p7zip-full)
[[ -x /usr/bin/time ]] || need_packages+=(time)
if ((${#need_packages[@]})); then
    sudo_cmd=()
    if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
    "${sudo_cmd[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q "${need_packages[@]}"
fi

# The drivers and the stand-in game the publisher packs; nothing else.
if [[ ! -f "$build_dir/build.ninja" ]]; then
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
fi
cmake --build "$build_dir" --target zarvek-download-bench zarvek-install-bench QuarloGame \
    --parallel "${JOBS:-3}" >/dev/null
driver="$build_dir/bin/zarvek-download-bench"
install_driver="$build_dir/bin/zarvek-install-bench"
# What the installer takes, by its own rule.
install_connections="${BENCH_INSTALL_CONNECTIONS:-$("$driver" --print-connections)}"

work="$(mktemp -d "${BENCH_TMP:-/tmp}/zarvek-bench.XXXXXX")"
nginx_pid="" proxy_pid="" publisher_pid=""
cleanup() {
    for pid in $publisher_pid $proxy_pid $nginx_pid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

need_mib=0
has install && need_mib=$((need_mib + 4 * game_filler / 1048576 + 3 * list_files * list_kib / 1024))
has verify && need_mib=$((need_mib + verify_mib))
has large && need_mib=$((need_mib + 2 * size_mib))
has huge && need_mib=$((need_mib + 2 * huge_mib))
has distant && need_mib=$((need_mib + 2 * distant_mib))
has small && need_mib=$((need_mib + small_files * 4))
has limited && need_mib=$((need_mib + 4 * ${BENCH_LIMIT_FILLER:-30000000} / 1048576))
avail_kib=$(df -Pk "$work" | awk 'NR==2 {print $4}')
echo "free space where the files go: $((avail_kib / 1024)) MiB, needed about $((need_mib + need_mib / 4)) MiB"
if (( avail_kib / 1024 < need_mib + need_mib / 4 )); then
    echo "not enough free space in $work" >&2
    exit 1
fi

# ---- load

# "busy total" jiffies of the whole machine.
machine_ticks() {
    local label user nice system idle iowait irq softirq steal rest
    read -r label user nice system idle iowait irq softirq steal rest </proc/stat
    echo "$((user + nice + system + irq + softirq + steal)) $((user + nice + system + idle + iowait + irq + softirq + steal))"
}
server_pids=""
# Jiffies spent by the servers (nginx's processes, the publisher's nginx, the proxy).
server_ticks() {
    local pid sum=0 fields
    for pid in $server_pids; do
        if read -r -a fields 2>/dev/null <"/proc/$pid/stat"; then
            sum=$((sum + fields[13] + fields[14]))
        fi
    done
    echo "$sum"
}
# The processes of a server: the main one and its children.
server_tree() {
    local pid="$1"
    echo "$pid"
    cat /proc/"$pid"/task/*/children 2>/dev/null || true
}
busy_cores_now() {
    local b0 t0 b1 t1
    read -r b0 t0 < <(machine_ticks)
    sleep 0.5
    read -r b1 t1 < <(machine_ticks)
    awk -v b="$((b1 - b0))" -v t="$((t1 - t0))" -v c="$cores" 'BEGIN { printf "%.1f", (t > 0 ? c * b / t : 0) }'
}
load1() { cut -d' ' -f1 /proc/loadavg; }
half_cores="$(awk -v c="$cores" 'BEGIN { printf "%.1f", c / 2 }')"
quiet_waited=0
# Waits, within the budget, until at most half the cores are busy.
wait_for_quiet() {
    local busy announced=0 start=$SECONDS
    while :; do
        busy="$(busy_cores_now)"
        awk -v b="$busy" -v h="$half_cores" 'BEGIN { exit !(b <= h) }' && break
        if ((quiet_waited + SECONDS - start >= quiet_budget_s)); then
            ((quiet_budget_s > 0 && announced)) && echo "    still $busy of $cores cores busy; the wait budget is spent: measuring, runs are marked"
            break
        fi
        ((announced)) || echo "    waiting for a quiet machine: $busy of $cores cores busy (the wait budget has $((quiet_budget_s - quiet_waited)) s left)"
        announced=1
        sleep 2
    done
    quiet_waited=$((quiet_waited + SECONDS - start))
}

# ---- servers

mkdir -p "$work/www" "$work/out" "$work/nginx/logs" "$work/nginx/tmp"
user_line=""
if [[ $(id -u) -eq 0 ]]; then user_line="user root;"; fi
cat > "$work/nginx/nginx.conf" <<CONF
$user_line
daemon off;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 100000;
    client_body_temp_path $work/nginx/tmp/body;
    proxy_temp_path $work/nginx/tmp/proxy;
    fastcgi_temp_path $work/nginx/tmp/fastcgi;
    uwsgi_temp_path $work/nginx/tmp/uwsgi;
    scgi_temp_path $work/nginx/tmp/scgi;
    types { application/octet-stream bin; application/json json; }
    server {
        listen 127.0.0.1:$port;
        root $work/www;
    }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>>"$work/nginx/logs/start.log" &
nginx_pid=$!
# A token only this run's files hold: another bench's server on the same port is not ours.
run_token="$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
echo "$run_token" > "$work/www/probe.bin"
wait_for() {
    for _ in $(seq 1 100); do
        if [[ "$(curl -s "$1" 2>/dev/null)" == "$run_token" ]]; then return 0; fi
        sleep 0.1
    done
    echo "no answer of this run's server at $1 (another server on the port? BENCH_PORT chooses others)" >&2
    cat "$work/nginx/logs/error.log" >&2
    exit 1
}
wait_for "http://127.0.0.1:$port/probe.bin"
bench_server_pids="$(server_tree "$nginx_pid")"
server_pids="$bench_server_pids"

# ---- measuring

results="$work/results.txt"
: > "$results"
drop_output() { rm -rf "$work/out"; mkdir -p "$work/out"; sync; }

# measure LIMIT_S WAIT command...: one whole process, timed as every tool is.
# Sets m_wall m_cpu m_peak m_others m_load m_status; the command's standard
# output is in $work/stdout, its standard error in $work/stderr.
measure() {
    local limit="$1" wait="$2"; shift 2
    ((wait)) && wait_for_quiet
    local b0 t0 b1 t1 s0 s1 start end status=0 bounded=()
    ((limit > 0)) && bounded=(timeout -k 5 "$limit")
    m_load="$(load1)"
    read -r b0 t0 < <(machine_ticks)
    s0="$(server_ticks)"
    start=$EPOCHREALTIME
    /usr/bin/time -f "%U %S %M" -o "$work/time" "${bounded[@]}" "$@" >"$work/stdout" 2>"$work/stderr" || status=$?
    end=$EPOCHREALTIME
    read -r b1 t1 < <(machine_ticks)
    s1="$(server_ticks)"
    m_status=$status
    read -r m_wall m_cpu m_peak m_others < <(tail -n 1 "$work/time" | awk -v s="$start" -v e="$end" \
        -v busy="$((b1 - b0))" -v servers="$((s1 - s0))" -v hz="$(getconf CLK_TCK)" '{
            wall = e - s; cpu = $1 + $2
            others = (busy - servers) / hz - cpu
            if (others < 0) others = 0
            printf "%.3f %.2f %.1f %.1f\n", wall, cpu, $3 / 1024, (wall > 0 ? others / wall : 0) }')
}

# record WORKLOAD N TOOL [STALL_MS [NOTE]]: the last measure() as one row.
record() {
    local workload="$1" n="$2" tool="$3" stall="${4:--}" note="${5:--}" flag=ok
    if ((m_status == 124)); then
        flag=timeout
    elif ((m_status != 0)); then
        flag=failed
    elif awk -v o="$m_others" -v h="$half_cores" 'BEGIN { exit !(o > h) }'; then
        flag=busy
    fi
    echo "$workload $n $tool $m_wall $m_cpu $m_peak $stall $m_others $m_load $flag $note" >> "$results"
    local mark=""
    case "$flag" in
        timeout) mark="  TIMED OUT after ${install_limit_s} s" ;;
        failed) mark="  FAILED (exit $m_status): $(tail -n 3 "$work/stderr" | tr '\n' ' ')" ;;
        busy) mark="  busy: others kept more than half the cores" ;;
    esac
    printf '  %-15s wall_s=%-7s cpu_s=%-6s peak_mib=%-6s stall_ms=%-4s others=%-4s load=%-5s%s%s\n' \
        "$tool" "$m_wall" "$m_cpu" "$m_peak" "$stall" "$m_others" "$m_load" \
        "$([[ "$note" != - ]] && echo "  $note")" "$mark"
}

# A field "name=value" of the driver's line.
driver_field() { tr ' ' '\n' <"$work/stdout" | sed -n "s/^$1=//p"; }

# Our downloader: ours WORKLOAD N TOOL driver-arguments...
ours() {
    local workload="$1" n="$2" tool="$3"; shift 3
    drop_output
    measure 0 1 "$driver" --connections "$n" "$@"
    record "$workload" "$n" "$tool" "$(driver_field stall_ms)"
}

# A peer: peer WORKLOAD N TOOL command...
peer() {
    local workload="$1" n="$2" tool="$3"; shift 3
    drop_output
    measure 0 1 "$@"
    record "$workload" "$n" "$tool"
}

# curl fetching, then md5sum checking; records curl alone and the two together.
curl_then_md5() {
    local workload="$1" n="$2" fetch="$3" check="$4"
    drop_output
    measure 0 1 bash -c "$fetch"
    local w1="$m_wall" c1="$m_cpu" p1="$m_peak" o1="$m_others" s1="$m_status"
    record "$workload" "$n" curl
    measure 0 0 bash -c "$check"
    ((m_status == 0)) && m_status="$s1"
    read -r m_wall m_cpu m_peak m_others < <(awk -v w1="$w1" -v w2="$m_wall" -v c1="$c1" -v c2="$m_cpu" \
        -v p1="$p1" -v p2="$m_peak" -v o1="$o1" -v o2="$m_others" 'BEGIN {
            printf "%.3f %.2f %.1f %.1f\n", w1 + w2, c1 + c2, (p1 > p2 ? p1 : p2), (o1 * w1 + o2 * w2) / (w1 + w2 > 0 ? w1 + w2 : 1) }')
    record "$workload" "$n" curl+md5sum
}

# aria2c with its MD5 check and without: aria_both WORKLOAD N CHECK_ARGUMENTS -- PLAIN_ARGUMENTS
aria_both() {
    local workload="$1" n="$2"; shift 2
    local checked=() plain=()
    while [[ "$1" != -- ]]; do checked+=("$1"); shift; done
    shift
    plain=("$@")
    local common=(aria2c -q -x "$n" -s "$n" -k 1M --allow-overwrite=true --auto-file-renaming=false -d "$work/out")
    peer "$workload" "$n" aria2c+check "${common[@]}" "${checked[@]}"
    peer "$workload" "$n" aria2c "${common[@]}" "${plain[@]}"
}

make_file() { # make_file PATH MIB
    head -c "$(( $2 * 1024 * 1024 ))" /dev/urandom > "$1"
}

one_file_workload() { # WORKLOAD FILE URL MD5 RUNS CONNECTIONS ONE_REQUEST
    local workload="$1" file="$2" url="$3" md5="$4" count="$5" ns="$6" one_request="$7"
    for run in $(seq 1 "$count"); do
        for n in $ns; do
            echo "$workload N=$n run $run/$count"
            ours "$workload" "$n" ours --url "$url" --md5 "$md5" --out "$work/out/ours.bin"
            if [[ "$one_request" == yes ]]; then
                ours "$workload" "$n" ours-1-request --url "$url" --md5 "$md5" --out "$work/out/ours.bin" \
                    --piece-kib $((64 * 1024 * 1024))
            fi
            aria_both "$workload" "$n" --checksum="md5=$md5" -o aria.bin "$url" -- -o aria.bin "$url"
            curl_then_md5 "$workload" "$n" "curl -sf -o '$work/out/curl.bin' '$url'" \
                "md5sum '$work/out/curl.bin' | grep -q '^$md5 '"
            peer "$workload" "$n" md5sum bash -c "md5sum '$file' >/dev/null"
        done
    done
}

# Lists for one package list: lists_from_package_json PACKAGE_JSON BASE_URL SERVED_ROOT PREFIX
# writes PREFIX-ours.txt (url md5 path size), PREFIX-curl.txt, PREFIX.md5 and
# PREFIX-served.txt (the served files, for md5sum alone), as the installer reads
# the list: the latest version, each address resolved against the content address.
lists_from_package_json() {
    python3 - "$@" "$work/out" <<'PY'
import json, os, sys, urllib.parse
package_json, base, served_root, prefix, out = sys.argv[1:6]
packages = json.load(open(package_json))["full_package_list"]
latest = max(packages, key=lambda p: p["game_version"])
with open(prefix + "-ours.txt", "w") as ours, open(prefix + "-curl.txt", "w") as curl, \
        open(prefix + ".md5", "w") as sums, open(prefix + "-served.txt", "w") as served:
    for sub in latest["sub_package_list"]:
        path = sub["sub_package_path"]
        name = os.path.basename(path)
        url = urllib.parse.urljoin(base, path)
        target = os.path.join(out, name)
        ours.write(f"{url} {sub['md5']} {target} {sub['file_size']}\n")
        curl.write(f'url = "{url}"\noutput = "{target}"\n')
        sums.write(f"{sub['md5']}  {target}\n")
        served.write(os.path.join(served_root, path) + "\n")
print(len(latest["sub_package_list"]))
PY
}

# The installer beside the downloader alone and curl on one package list:
# install_workload NAME CONTENT_URL PACKAGE_JSON SERVED_ROOT
install_workload() {
    local workload="$1" base="$2" package_json="$3" served_root="$4" prefix="$work/$1" count
    count="$(lists_from_package_json "$package_json" "$base" "$served_root" "$prefix")"
    local n="$install_connections"
    echo "$workload: $count packages, installer and downloader alone at N=$n"
    for run in $(seq 1 "$runs"); do
        echo "$workload ($count packages) run $run/$runs"
        drop_output
        mkdir -p "$work/out/install"
        # The driver ends itself at the limit, saying how far it came; timeout is the backstop.
        measure $((install_limit_s + 15)) 1 "$install_driver" --game-cdn "$base" --install-dir "$work/out/install" \
            --time-limit-s "$install_limit_s"
        local note="-" stall="-"
        if ((m_status == 0)); then
            note="press-to-verified=$(driver_field wall_s)s,paused=$(driver_field paused_ms)ms,packages=$(driver_field packages)"
            stall="$(driver_field stall_ms)"
        elif ((m_status == 3)); then
            m_status=124
            note="cut=$(driver_field cut_s)s,received=$(driver_field received_bytes)/$(driver_field total_bytes)B,paused=$(driver_field paused_ms)ms,packages=$(driver_field packages)"
        fi
        record "$workload" "$n" installer "$stall" "$note"
        ours "$workload" "$n" ours --list "$prefix-ours.txt"
        curl_then_md5 "$workload" "$n" "curl -sf -K '$prefix-curl.txt'" "md5sum --quiet -c '$prefix.md5'"
        peer "$workload" "$n" md5sum bash -c "xargs -d '\n' md5sum <'$prefix-served.txt' >/dev/null"
    done
}

echo "machine: $cores cores, 1-minute load $(load1); a run is marked busy when others keep more than $half_cores cores busy"

# The stand-in publisher's game version 1 on the bench's own ports, the game
# content on $game_port; its servers count as the bench's while it serves.
game_port=$((port + 4))
start_publisher() { # start_publisher ROOT LOG publisher-options...
    local publish_root="$1" log="$2"
    shift 2
    "$root/tools/publisher/run.sh" --root "$publish_root" --bin-dir "$build_dir/bin" --game-version 1 "$@" \
        --config-port $((port + 2)) --test-port $((port + 3)) --game-port "$game_port" --launcher-port $((port + 5)) \
        >"$log" 2>&1 &
    publisher_pid=$!
    if ! "$root/tools/publisher/wait-ready.sh" "$log" "$publisher_pid"; then
        echo "the stand-in publisher did not start" >&2
        exit 1
    fi
    server_pids="$bench_server_pids $(server_tree "$(cat "$publish_root/nginx/nginx.pid")")"
}
stop_publisher() { # stop_publisher ROOT
    kill "$publisher_pid"; wait "$publisher_pid" 2>/dev/null || true; publisher_pid=""
    server_pids="$bench_server_pids"
    rm -rf "$1"
}

if has install; then
    echo "publishing the stand-in game in ${game_volume} volumes (filler ${game_filler} bytes)..."
    publisher_root="$work/publisher"
    start_publisher "$publisher_root" "$work/publisher.log" --volume-size "$game_volume" --filler-bytes "$game_filler"
    install_workload game "http://127.0.0.1:$game_port/" "$publisher_root/www/game/Package.json" "$publisher_root/www/game"
    stop_publisher "$publisher_root"

    echo "making a package list of ${list_files} packages of ${list_kib} KiB..."
    mkdir -p "$work/www/list/packages"
    python3 - "$work/www/list" "$list_files" "$list_kib" <<'PY'
import hashlib, json, os, sys
folder, count, kib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
subs = []
for i in range(count):
    data = os.urandom(kib * 1024)
    name = f"packages/p{i:04d}.bin"
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
    subs.append({"unpack_type": "7z" if i == 0 else "None", "md5": hashlib.md5(data).hexdigest(),
                 "file_size": len(data), "sub_package_path": name})
entry = {"file_list_path": "packages/files.txt", "unpack_size": count * kib * 1024, "game_version": 1,
         "startup_exe_md5": hashlib.md5(b"").hexdigest(), "sub_package_list": subs}
with open(os.path.join(folder, "Package.json"), "w") as f:
    json.dump({"full_package_list": [entry]}, f)
PY
    install_workload list "http://127.0.0.1:$port/list/" "$work/www/list/Package.json" "$work/www/list"
    rm -rf "$work/www/list"
fi

if has verify; then
    echo "making a game of ${verify_mib} MiB in packages of ${verify_package_mib} MiB..."
    mkdir -p "$work/www/verify/packages"
    python3 - "$work/www/verify" "$verify_mib" "$verify_package_mib" <<'PY'
import hashlib, json, os, sys
folder, total_mib, package_mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
subs, left, i = [], total_mib, 0
while left > 0:
    mib = min(package_mib, left)
    name = f"packages/v{i:03d}.bin"
    digest = hashlib.md5()
    with open(os.path.join(folder, name), "wb") as f:
        for _ in range(mib):
            chunk = os.urandom(1024 * 1024)
            digest.update(chunk)
            f.write(chunk)
    subs.append({"unpack_type": "7z" if i == 0 else "None", "md5": digest.hexdigest(),
                 "file_size": mib * 1024 * 1024, "sub_package_path": name})
    left, i = left - mib, i + 1
entry = {"file_list_path": "packages/files.txt", "unpack_size": 1024, "game_version": 1,
         "startup_exe_md5": hashlib.md5(b"").hexdigest(), "sub_package_list": subs}
with open(os.path.join(folder, "Package.json"), "w") as f:
    json.dump({"full_package_list": [entry]}, f)
PY
    count="$(ls "$work/www/verify/packages" | wc -l)"
    for run in $(seq 1 "$runs"); do
        echo "verify ($count packages, ${verify_mib} MiB already in temp) run $run/$runs"
        drop_output
        # Links, not copies: the same bytes, as a cut download leaves them.
        mkdir -p "$work/out/install/temp"
        ln "$work/www/verify/packages/"*.bin "$work/out/install/temp/"
        measure $((install_limit_s + 15)) 1 "$install_driver" --game-cdn "http://127.0.0.1:$port/verify/" \
            --install-dir "$work/out/install" --time-limit-s "$install_limit_s"
        note="-" stall="-"
        if ((m_status == 0)); then
            note="press-to-verified=$(driver_field wall_s)s,paused=$(driver_field paused_ms)ms,packages=$(driver_field packages)"
            stall="$(driver_field stall_ms)"
        elif ((m_status == 3)); then
            m_status=124
        fi
        record verify 1 installer "$stall" "$note"
        peer verify 1 md5sum bash -c "md5sum '$work/www/verify/packages/'*.bin >/dev/null"
    done
    rm -rf "$work/www/verify"
fi

if has large; then
    echo "making a ${size_mib} MiB file..."
    make_file "$work/www/large.bin" "$size_mib"
    md5="$(md5sum "$work/www/large.bin" | cut -d' ' -f1)"
    one_file_workload large "$work/www/large.bin" "http://127.0.0.1:$port/large.bin" "$md5" "$runs" \
        "$connections" no
    rm -f "$work/www/large.bin"
fi

if has small; then
    echo "making ${small_files} files of 64 KiB-2 MiB..."
    mkdir -p "$work/www/small"
    python3 - "$work/www/small" "$small_files" <<'PY'
import os, random, sys
folder, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(300)
for i in range(count):
    size = rng.randint(64 * 1024, 2 * 1024 * 1024)
    with open(os.path.join(folder, f"f{i:03d}.bin"), "wb") as f:
        f.write(os.urandom(size))
PY
    list="$work/small-ours.txt" aria_checked="$work/small-aria-check.txt" aria_plain="$work/small-aria.txt"
    curl_list="$work/small-curl.txt" sums="$work/small.md5"
    : > "$list"; : > "$aria_checked"; : > "$aria_plain"; : > "$curl_list"; : > "$sums"
    for f in "$work/www/small/"*.bin; do
        name="$(basename "$f")"
        sum="$(md5sum "$f" | cut -d' ' -f1)"
        url="http://127.0.0.1:$port/small/$name"
        echo "$url $sum $work/out/$name $(stat -c %s "$f")" >> "$list"
        printf '%s\n  out=%s\n  checksum=md5=%s\n' "$url" "$name" "$sum" >> "$aria_checked"
        printf '%s\n  out=%s\n' "$url" "$name" >> "$aria_plain"
        printf 'url = "%s"\noutput = "%s"\n' "$url" "$work/out/$name" >> "$curl_list"
        echo "$sum  $work/out/$name" >> "$sums"
    done
    n="$small_connections"
    for run in $(seq 1 "$runs"); do
        echo "small ($small_files files) N=$n run $run/$runs"
        ours small "$n" ours --list "$list"
        aria_both small "$n" -i "$aria_checked" -- -i "$aria_plain"
        curl_then_md5 small "$n" "curl -sf -K '$curl_list'" "md5sum --quiet -c '$sums'"
        peer small "$n" md5sum bash -c "md5sum '$work/www/small/'*.bin >/dev/null"
    done
    rm -rf "$work/www/small"
fi

if has distant; then
    echo "making a ${distant_mib} MiB file behind a proxy that delays each request by ${delay_ms} ms..."
    make_file "$work/www/distant.bin" "$distant_mib"
    md5="$(md5sum "$work/www/distant.bin" | cut -d' ' -f1)"
    python3 "$root/bench/delay_proxy.py" "$proxy_port" "$port" "$delay_ms" &
    proxy_pid=$!
    wait_for "http://127.0.0.1:$proxy_port/probe.bin"
    # The proxy's main process only; each connection's process ends with it and
    # is counted among the others' load.
    server_pids="$server_pids $proxy_pid"
    one_file_workload distant "$work/www/distant.bin" "http://127.0.0.1:$proxy_port/distant.bin" "$md5" "$runs" \
        "$distant_connections" yes
    kill "$proxy_pid"; wait "$proxy_pid" 2>/dev/null || true; proxy_pid=""
    server_pids="$bench_server_pids"
    rm -f "$work/www/distant.bin"
fi

# ---- the window

# The real window beside the headless installer; the runs happen in a network of
# their own, where the stand-in publisher may take the launcher's built-in ports.
window_games="${BENCH_WINDOW_GAMES:-64k:19000000 256k:30000000}"
window_load="${BENCH_WINDOW_LOAD:-$((cores * 3 / 2))}"
window_workload() {
    local spec volume filler first=1 isolate=(unshare -n)
    [[ $(id -u) -ne 0 ]] && isolate=(unshare -rn)
    local missing=()
    command -v xdotool >/dev/null || missing+=(xdotool)
    command -v Xvfb >/dev/null || missing+=(xvfb)
    command -v openssl >/dev/null || missing+=(openssl)
    if ((${#missing[@]})); then
        local sudo_cmd=()
        [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
        DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}" >/dev/null
    fi
    cmake --build "$build_dir" --target ZarvekLauncher --parallel "${JOBS:-3}" >/dev/null
    window_results="$work/window-results.txt"
    : >"$window_results"
    for spec in $window_games; do
        volume="${spec%%:*}" filler="${spec#*:}"
        local loads="0"
        ((first && window_load > 0)) && loads="0 $window_load"
        first=0
        for load in $loads; do
            echo "window: the stand-in game in $volume volumes (filler $filler bytes), $load busy processes beside"
            wait_for_quiet
            mkdir -p "$work/window"
            "${isolate[@]}" bash "$root/bench/window_journey.sh" --bin-dir "$build_dir/bin" --build-dir "$build_dir" \
                --work "$work/window" --volume-size "$volume" --filler-bytes "$filler" --runs "$runs" --load "$load" \
                --limit-s "$install_limit_s" 2>"$work/window.log" | tee -a "$window_results" |
                awk '{ printf "  %-9s %-6s busy=%-3s wall_s=%-7s load=%s\n", $4, $2, $3, $5, $6 }'
            rm -rf "$work/window"
        done
    done
}

# Medians of the window runs and their ratios.
window_summary() {
    [[ -s "${window_results:-}" ]] || return 0
    python3 - "$window_results" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    _, volume, load, tool, wall, _load1 = line.split()
    runs.setdefault((volume, int(load), tool), []).append(wall)

def median(key):
    walls = [float(w) for w in runs.get(key, []) if w not in ("cut", "failed")]
    return statistics.median(walls) if walls else None

print()
print("window: the real launcher from the press to the turn to the extraction, beside the headless installer")
print(f"{'volumes':<8} {'busy':>4} {'tool':<10} {'runs':>4} {'median s':>9}  not measured")
for (volume, load, tool) in sorted(runs):
    walls = runs[(volume, load, tool)]
    m = median((volume, load, tool))
    lost = [w for w in walls if w in ("cut", "failed")]
    print(f"{volume:<8} {load:>4} {tool:<10} {len(walls):>4} {('%.3f' % m) if m is not None else '-':>9}  "
          f"{', '.join(lost) if lost else ''}")
print("ratios of medians (lower is better):")
def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b
for volume in sorted({k[0] for k in runs}):
    for load in sorted({k[1] for k in runs if k[0] == volume}):
        r = ratio(median((volume, load, "window")), median((volume, load, "installer")))
        target = " (target 1.5 or less: " + ("met" if r is not None and r <= 1.5 else "MISSED") + ")" if load == 0 else ""
        print(f"  {volume} volumes, {load} busy: window/headless " + (f"{r:.2f}" if r is not None else "-") + target)
        if load > 0:
            w = ratio(median((volume, load, "window")), median((volume, 0, "window")))
            h = ratio(median((volume, load, "installer")), median((volume, 0, "installer")))
            print(f"  {volume} volumes, window with {load} busy / quiet " + (f"{w:.2f}" if w is not None else "-")
                  + " (target 3 or less: " + ("met" if w is not None and w <= 3 else "MISSED") + ")"
                  + "; headless with load / quiet " + (f"{h:.2f}" if h is not None else "-"))
PY
}

has window && window_workload

if has huge; then
    echo "making a ${huge_mib} MiB file..."
    make_file "$work/www/huge.bin" "$huge_mib"
    md5="$(md5sum "$work/www/huge.bin" | cut -d' ' -f1)"
    one_file_workload huge "$work/www/huge.bin" "http://127.0.0.1:$port/huge.bin" "$md5" "$huge_runs" \
        "$huge_connections" no
    rm -f "$work/www/huge.bin"
fi

# ---- a rate limit per connection

# Bytes a second of an nginx rate ("300k", "2m", "500").
rate_bytes() {
    local rate="${1,,}"
    case "$rate" in
        *k) echo $(( ${rate%k} * 1024 )) ;;
        *m) echo $(( ${rate%m} * 1024 * 1024 )) ;;
        *) echo "$rate" ;;
    esac
}

# The same game behind a rate limit per connection, as one package and as
# volumes, through the headless installer (its own connection count). Each
# layout is published by a stand-in publisher of its own on the install
# workload's ports, one after the other; the runs of a layout follow each other.
limited_workload() {
    local rate="${BENCH_LIMIT_RATE:-300k}" volumes="${BENCH_LIMIT_VOLUMES:-1m 4m}" filler="${BENCH_LIMIT_FILLER:-30000000}"
    local n="$install_connections" limit layout label
    # One package arrives at about n times the rate; a run is cut at four times that.
    limit=$(( 4 * filler / ($(rate_bytes "$rate") * n) + 30 ))
    for layout in one $volumes; do
        label="limit-$layout"
        echo "publishing the stand-in game (filler $filler bytes) as $([[ $layout == one ]] && echo "one package" || echo "$layout volumes") at $rate per connection..."
        local publish_root="$work/limited-$layout" volume_switch=()
        [[ $layout != one ]] && volume_switch=(--volume-size "$layout")
        start_publisher "$publish_root" "$work/limited-publisher.log" "${volume_switch[@]}" --filler-bytes "$filler" \
            --limit-rate "$rate"
        for run in $(seq 1 "$runs"); do
            echo "$label run $run/$runs"
            drop_output
            mkdir -p "$work/out/install"
            measure $((limit + 15)) 1 "$install_driver" --game-cdn "http://127.0.0.1:$game_port/" \
                --install-dir "$work/out/install" --time-limit-s "$limit"
            local note="-"
            if ((m_status == 0)); then
                note="press-to-verified=$(driver_field wall_s)s,paused=$(driver_field paused_ms)ms,packages=$(driver_field packages)"
                echo "$label $(driver_field wall_s)" >> "$work/limited.txt"
            elif ((m_status == 3)); then
                m_status=124
                note="cut=$(driver_field cut_s)s,received=$(driver_field received_bytes)/$(driver_field total_bytes)B,paused=$(driver_field paused_ms)ms,packages=$(driver_field packages)"
            fi
            record "$label" "$n" installer - "$note"
        done
        stop_publisher "$publish_root"
    done
    # The ratio of the medians of press-to-verified.
    python3 - "$work/limited.txt" "$rate" "$n" $volumes <<'PY'
import os, statistics, sys
path, rate, n, volumes = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
times = {}
for line in open(path) if os.path.exists(path) else []:
    label, seconds = line.split()
    times.setdefault(label, []).append(float(seconds))
one = times.get("limit-one")
for volume in volumes:
    many = times.get(f"limit-{volume}")
    if not one or not many:
        print(f"limited N={n}: {volume} volumes: no ratio, runs failed or were cut")
        continue
    ratio = statistics.median(many) / statistics.median(one)
    print(f"limited N={n}: {volume} volumes / one package at {rate} per connection: "
          f"{statistics.median(many):.2f} s / {statistics.median(one):.2f} s = {ratio:.2f} "
          f"(target 1.25 or less: {'met' if ratio <= 1.25 else 'MISSED'})")
PY
}

has limited && limited_workload

python3 - "$results" "$half_cores" "$install_limit_s" <<'PY'
import statistics, sys
results, half, limit = sys.argv[1], float(sys.argv[2]), sys.argv[3]
rows = [line.split() for line in open(results) if line.strip()]
by = {}
for workload, n, tool, wall, cpu, peak, stall, others, load, flag, note in rows:
    by.setdefault((workload, int(n), tool), []).append(
        dict(wall=float(wall), cpu=float(cpu), peak=float(peak), stall=stall, others=float(others),
             load=float(load), flag=flag, note=note))
order = ["installer", "ours", "ours-1-request", "aria2c+check", "aria2c", "curl", "curl+md5sum", "md5sum"]
workloads = list(dict.fromkeys(r[0] for r in rows))

def ok(key):
    return [v for v in by.get(key, []) if v["flag"] in ("ok", "busy")]

def med(key, field):
    values = [v[field] for v in ok(key)]
    return statistics.median(values) if values else None

print()
print("medians of alternating runs, every tool timed as a whole process")
print("(others: cores kept busy by other processes during the run; load: 1-minute load average at its start;")
print(f" busy: runs during which others kept more than {half:g} cores busy)")
print(f"{'workload':<9} {'N':>2} {'tool':<15} {'runs':>4} {'wall s':>7} {'cpu s':>7} {'peak MiB':>9} {'stall ms':>9} "
      f"{'others':>6} {'load':>5} {'busy':>4}  note")
for workload in workloads:
    for n in sorted({k[1] for k in by if k[0] == workload}):
        for tool in order:
            key = (workload, n, tool)
            if key not in by:
                continue
            runs = by[key]
            good = ok(key)
            busy = sum(v["flag"] == "busy" for v in runs)
            cut = sum(v["flag"] == "timeout" for v in runs)
            failed = sum(v["flag"] == "failed" for v in runs)
            notes = []
            if cut:
                notes.append(f"{cut} of {len(runs)} runs cut at {limit} s")
            if failed:
                notes.append(f"{failed} of {len(runs)} runs failed")
            if tool == "installer":
                fields = [dict(part.split("=") for part in v["note"].split(",")) for v in good if v["note"] != "-"]
                if fields:
                    press = statistics.median(float(f["press-to-verified"].rstrip("s")) for f in fields)
                    paused = statistics.median(float(f["paused"].rstrip("ms")) for f in fields)
                    notes.append(f"press to verified {press:.2f} s, status paused {paused:.0f} ms, "
                                 f"{fields[0]['packages']} packages")
                cut_fields = [dict(part.split("=") for part in v["note"].split(","))
                              for v in runs if v["flag"] == "timeout" and v["note"] != "-"]
                if cut_fields:
                    span = lambda values, form: (form.format(min(values)) if min(values) == max(values)
                                                 else form.format(min(values)) + "-" + form.format(max(values)))
                    got = [int(f["received"].rstrip("B").split("/")[0]) / 1e6 for f in cut_fields]
                    whole = int(cut_fields[0]["received"].rstrip("B").split("/")[1]) / 1e6
                    cut_at = [float(f["cut"].rstrip("s")) for f in cut_fields]
                    paused = [float(f["paused"].rstrip("ms")) / 1000 for f in cut_fields]
                    received = (f"{span(got, '{:.1f}')} of {whole:.1f} MB received" if whole > 0
                                else "no progress reported yet")
                    notes.append(f"when cut at {span(cut_at, '{:.1f}')} s from the press: {received}, "
                                 f"status paused {span(paused, '{:.1f}')} s, {cut_fields[0]['packages']} packages")
            stalls = [int(v["stall"]) for v in good if v["stall"] not in ("-", "")]
            stall = str(max(stalls)) if stalls else "-"
            if not good:
                print(f"{workload:<9} {n:>2} {tool:<15} {len(runs):>4} {'-':>7} {'-':>7} {'-':>9} {stall:>9} "
                      f"{statistics.median(v['others'] for v in runs):6.1f} {statistics.median(v['load'] for v in runs):5.1f} "
                      f"{busy:>4}  {'; '.join(notes)}")
                continue
            print(f"{workload:<9} {n:>2} {tool:<15} {len(runs):>4} {med(key, 'wall'):7.2f} {med(key, 'cpu'):7.2f} "
                  f"{med(key, 'peak'):9.1f} {stall:>9} {statistics.median(v['others'] for v in runs):6.1f} "
                  f"{statistics.median(v['load'] for v in runs):5.1f} {busy:>4}  {'; '.join(notes)}")

for (workload, n, tool), runs in by.items():
    if workload == "verify" and tool == "installer":
        stalls = [int(v["stall"]) for v in ok((workload, n, tool)) if v["stall"] not in ("-", "")]
        if stalls:
            verdict = "met" if max(stalls) <= 100 else "MISSED"
            print(f"verify: the longest event-loop stall while the packages were checked: {max(stalls)} ms "
                  f"(target 100 or less: {verdict})")

print()
print("ratios of median wall times (lower is better):")
targets = {("game", "ours"): 1.5, ("list", "curl"): 2.0}
for workload in workloads:
    for n in sorted({k[1] for k in by if k[0] == workload}):
        subject = "installer" if (workload, n, "installer") in by else "ours"
        mine = med((workload, n, subject), "wall")
        cut = sum(v["flag"] == "timeout" for v in by[(workload, n, subject)])
        parts = []
        for tool in order:
            key = (workload, n, tool)
            if tool == subject or key not in by or med(key, "wall") is None:
                continue
            peer = med(key, "wall")
            target = targets.get((workload, tool))
            if mine is None:
                text = f"{subject}/{tool} > {float(limit) / peer:.1f} (every run cut at {limit} s)"
            else:
                text = f"{subject}/{tool} {mine / peer:.2f}"
            if target is not None and subject == "installer":
                met = mine is not None and not cut and mine / peer <= target
                text += f" (target {target:g} or less: {'met' if met else 'MISSED'})"
            parts.append(text)
        if parts:  # a workload of one tool (limited) prints its own ratios as it ends
            print(f"  {workload:<9} N={n}: " + "  ".join(parts))
PY
window_summary
echo
echo "benchmark took $((SECONDS - started)) s; waited $quiet_waited s for a quiet machine"
