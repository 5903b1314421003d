#!/usr/bin/env bash
# The download benchmark: serves files from a real nginx on 127.0.0.1 and
# downloads them, alternating, with our driver, with aria2c (MD5 checked) and
# with curl followed by md5sum; prints the medians of wall time to verified
# files, CPU time and peak memory, our longest event-loop stall, the machine's
# load beside every run, and our time divided by each peer's. Workloads:
#
#   large    one 1 GiB file at N = 1, 4, 6 connections, also against md5sum
#            alone on the same file
#   small    a queue of 300 files of 64 KiB-2 MiB at 6 connections; curl
#            fetches the same list in one process, aria2c from an input file
#   distant  one 256 MiB file behind a proxy that delays every request by
#            300 ms, at N = 1 and 3; ours also with one request per connection
#   huge     one 4 GiB file at 6 connections, once per tool
#
#   bench/run.sh                              # everything, three runs each
#   BENCH_WORKLOADS="large small" bench/run.sh
#   BENCH_RUNS=5 BENCH_CONNECTIONS="6" bench/run.sh
#
# Other knobs: BENCH_SIZE_MIB (large), BENCH_SMALL_FILES, BENCH_SMALL_CONNECTIONS,
# BENCH_DELAY_MS, BENCH_DISTANT_MIB, BENCH_DISTANT_CONNECTIONS, BENCH_HUGE_MIB,
# BENCH_HUGE_CONNECTIONS, BENCH_HUGE_RUNS, BENCH_PORT, BENCH_TMP (the folder of
# the big files, default /tmp; removed at the end).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
workloads="${BENCH_WORKLOADS:-large small distant huge}"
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
huge_runs="${BENCH_HUGE_RUNS:-1}"
port="${BENCH_PORT:-18490}"
proxy_port=$((port + 1))
started=$SECONDS

has() { [[ " $workloads " == *" $1 "* ]]; }

need_packages=()
command -v nginx >/dev/null || need_packages+=(nginx-light)
command -v aria2c >/dev/null || need_packages+=(aria2)
command -v curl >/dev/null || need_packages+=(curl)
command -v python3 >/dev/null || need_packages+=(python3)
[[ -x /usr/bin/time ]] || need_packages+=(time)
if ((${#need_packages[@]})); then
    sudo_cmd=()
    if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
    "${sudo_cmd[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q "${need_packages[@]}"
fi

if [[ ! -f "$build_dir/build.ninja" ]]; then
    BUILD_DIR="$build_dir" "$root/tools/build.sh"
fi
cmake --build "$build_dir" --target zarvek-download-bench --parallel "${JOBS:-3}" >/dev/null
driver="$build_dir/bin/zarvek-download-bench"

work="$(mktemp -d "${BENCH_TMP:-/tmp}/zarvek-bench.XXXXXX")"
nginx_pid="" proxy_pid=""
cleanup() {
    for pid in $proxy_pid $nginx_pid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

need_mib=0
has large && need_mib=$((need_mib + 2 * size_mib))
has huge && need_mib=$((need_mib + 2 * huge_mib))
has distant && need_mib=$((need_mib + 2 * distant_mib))
has small && need_mib=$((need_mib + small_files * 4))
avail_kib=$(df -Pk "$work" | awk 'NR==2 {print $4}')
echo "free space where the files go: $((avail_kib / 1024)) MiB, needed about $((need_mib + need_mib / 4)) MiB"
if (( avail_kib / 1024 < need_mib + need_mib / 4 )); then
    echo "not enough free space in $work" >&2
    exit 1
fi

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
    types { application/octet-stream bin; }
    server {
        listen 127.0.0.1:$port;
        root $work/www;
    }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
wait_for() {
    for _ in $(seq 1 100); do
        if curl -sfI "$1" >/dev/null 2>&1; then return 0; fi
        sleep 0.1
    done
    echo "no answer from $1" >&2
    cat "$work/nginx/logs/error.log" >&2
    exit 1
}
echo probe > "$work/www/probe.bin"
wait_for "http://127.0.0.1:$port/probe.bin"

results="$work/results.txt"
: > "$results"
drop_output() { rm -rf "$work/out"; mkdir -p "$work/out"; sync; }
load_now() { cut -d' ' -f1-3 /proc/loadavg; }
load1() { cut -d' ' -f1 /proc/loadavg; }

# One measured command: GNU time's "wall user system peak_kib" into a file.
timed() {
    local into="$1"; shift
    /usr/bin/time -f "%e %U %S %M" -o "$into" "$@"
}
# "wall cpu peak_mib" from GNU time's file.
measures() {
    awk '{ printf "%s %.2f %.1f\n", $1, $2 + $3, $4 / 1024 }' "$1"
}

# record WORKLOAD N TOOL WALL CPU PEAK STALL LOAD
record() {
    echo "$*" >> "$results"
    printf '  %-14s wall_s=%-7s cpu_s=%-7s peak_mib=%-7s stall_ms=%-5s load=%s\n' "$3" "$4" "$5" "$6" "$7" "$8 ($(load_now))"
}

# Our driver: ours WORKLOAD N TOOL driver-arguments...
ours() {
    local workload="$1" n="$2" tool="$3"; shift 3
    drop_output
    local load line
    load="$(load1)"
    line="$("$driver" --connections "$n" "$@")"
    local wall_s="" cpu_s="" peak_mib="" stall_ms=""
    eval "$(echo "$line" | tr ' ' '\n' | grep -E '^(wall_s|cpu_s|peak_mib|stall_ms)=')"
    record "$workload" "$n" "$tool" "$wall_s" "$cpu_s" "$peak_mib" "$stall_ms" "$load"
}

# A peer's command: peer WORKLOAD N TOOL command...
peer() {
    local workload="$1" n="$2" tool="$3"; shift 3
    drop_output
    local load w cpu mib
    load="$(load1)"
    timed "$work/t" "$@"
    read -r w cpu mib < <(measures "$work/t")
    record "$workload" "$n" "$tool" "$w" "$cpu" "$mib" - "$load"
}

# curl fetching, then md5sum checking; records curl alone and the two together.
curl_then_md5() {
    local workload="$1" n="$2" fetch="$3" check="$4"
    drop_output
    local load w1 c1 m1 w2 c2 m2
    load="$(load1)"
    timed "$work/t" bash -c "$fetch"
    read -r w1 c1 m1 < <(measures "$work/t")
    timed "$work/t" bash -c "$check"
    read -r w2 c2 m2 < <(measures "$work/t")
    record "$workload" "$n" curl "$w1" "$c1" "$m1" - "$load"
    record "$workload" "$n" curl+md5sum $(awk -v w1="$w1" -v w2="$w2" -v c1="$c1" -v c2="$c2" -v m1="$m1" -v m2="$m2" \
        'BEGIN { printf "%.2f %.2f %.1f", w1 + w2, c1 + c2, (m1 > m2 ? m1 : m2) }') - "$load"
}

make_file() { # make_file PATH MIB
    head -c "$(( $2 * 1024 * 1024 ))" /dev/urandom > "$1"
}

one_file_workload() { # WORKLOAD FILE URL MD5 RUNS CONNECTIONS WITH_MD5SUM ONE_REQUEST
    local workload="$1" file="$2" url="$3" md5="$4" count="$5" ns="$6" with_md5sum="$7" one_request="$8"
    for run in $(seq 1 "$count"); do
        for n in $ns; do
            echo "$workload N=$n run $run/$count"
            ours "$workload" "$n" ours --url "$url" --md5 "$md5" --out "$work/out/ours.bin"
            if [[ "$one_request" == yes ]]; then
                ours "$workload" "$n" ours-1-request --url "$url" --md5 "$md5" --out "$work/out/ours.bin" \
                    --piece-kib $((64 * 1024 * 1024))
            fi
            peer "$workload" "$n" aria2c aria2c -q -x "$n" -s "$n" -k 1M --checksum="md5=$md5" \
                --allow-overwrite=true --auto-file-renaming=false -d "$work/out" -o aria.bin "$url"
            curl_then_md5 "$workload" "$n" "curl -sf -o '$work/out/curl.bin' '$url'" \
                "md5sum '$work/out/curl.bin' | grep -q '^$md5 '"
            if [[ "$with_md5sum" == yes ]]; then
                peer "$workload" "$n" md5sum bash -c "md5sum '$file' >/dev/null"
            fi
        done
    done
}

if has large; then
    echo "making a ${size_mib} MiB file..."
    make_file "$work/www/large.bin" "$size_mib"
    md5="$(md5sum "$work/www/large.bin" | cut -d' ' -f1)"
    one_file_workload large "$work/www/large.bin" "http://127.0.0.1:$port/large.bin" "$md5" "$runs" \
        "$connections" yes no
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
    list="$work/small-ours.txt" aria_list="$work/small-aria.txt" curl_list="$work/small-curl.txt"
    sums="$work/small.md5"
    : > "$list"; : > "$aria_list"; : > "$curl_list"; : > "$sums"
    for f in "$work/www/small/"*.bin; do
        name="$(basename "$f")"
        sum="$(md5sum "$f" | cut -d' ' -f1)"
        url="http://127.0.0.1:$port/small/$name"
        echo "$url $sum $work/out/$name $(stat -c %s "$f")" >> "$list"
        printf '%s\n  out=%s\n  checksum=md5=%s\n' "$url" "$name" "$sum" >> "$aria_list"
        printf 'url = "%s"\noutput = "%s"\n' "$url" "$work/out/$name" >> "$curl_list"
        echo "$sum  $work/out/$name" >> "$sums"
    done
    n="$small_connections"
    for run in $(seq 1 "$runs"); do
        echo "small ($small_files files) N=$n run $run/$runs"
        ours small "$n" ours --list "$list"
        peer small "$n" aria2c aria2c -q -x "$n" -s "$n" -k 1M --allow-overwrite=true --auto-file-renaming=false \
            -d "$work/out" -i "$aria_list"
        curl_then_md5 small "$n" "curl -sf -K '$curl_list'" "md5sum --quiet -c '$sums'"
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
    one_file_workload distant "$work/www/distant.bin" "http://127.0.0.1:$proxy_port/distant.bin" "$md5" "$runs" \
        "$distant_connections" no yes
    kill "$proxy_pid"; wait "$proxy_pid" 2>/dev/null || true; proxy_pid=""
    rm -f "$work/www/distant.bin"
fi

if has huge; then
    echo "making a ${huge_mib} MiB file..."
    make_file "$work/www/huge.bin" "$huge_mib"
    md5="$(md5sum "$work/www/huge.bin" | cut -d' ' -f1)"
    one_file_workload huge "$work/www/huge.bin" "http://127.0.0.1:$port/huge.bin" "$md5" "$huge_runs" \
        "$huge_connections" yes no
    rm -f "$work/www/huge.bin"
fi

python3 - "$results" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1]) if line.strip()]
by = {}
for workload, n, tool, wall, cpu, peak, stall, load in rows:
    by.setdefault((workload, int(n), tool), []).append((float(wall), float(cpu), float(peak), stall, float(load)))
med = lambda key, i: statistics.median(v[i] for v in by[key])
order = ["ours", "ours-1-request", "aria2c", "curl", "curl+md5sum", "md5sum"]
print()
print("medians of alternating runs (load: 1-minute load average at the start of each run)")
print(f"{'workload':<9} {'N':>2} {'tool':<15} {'runs':>4} {'wall s':>7} {'cpu s':>7} {'peak MiB':>9} {'stall ms':>9} {'load':>5}")
for workload in dict.fromkeys(r[0] for r in rows):
    for n in sorted({k[1] for k in by if k[0] == workload}):
        for tool in order:
            key = (workload, n, tool)
            if key not in by:
                continue
            stall = "-" if not tool.startswith("ours") else str(max(int(v[3]) for v in by[key]))
            print(f"{workload:<9} {n:>2} {tool:<15} {len(by[key]):>4} {med(key, 0):7.2f} {med(key, 1):7.2f} "
                  f"{med(key, 2):9.1f} {stall:>9} {med(key, 4):5.1f}")
print()
print("ratios of our median wall time to each peer's (lower is better):")
for workload in dict.fromkeys(r[0] for r in rows):
    for n in sorted({k[1] for k in by if k[0] == workload}):
        ours = med((workload, n, "ours"), 0)
        parts = []
        for tool in order[1:]:
            key = (workload, n, tool)
            if key in by:
                parts.append(f"ours/{tool} {ours / med(key, 0):.2f}")
        print(f"  {workload:<9} N={n}: " + "  ".join(parts))
PY
echo
echo "benchmark took $((SECONDS - started)) s"
