#!/usr/bin/env bash
# The download benchmark: serves one file from a real nginx on 127.0.0.1 and
# downloads it, alternating, with our driver, with aria2c (N connections, MD5
# checked) and with curl followed by md5sum, for N = 1, 4 and 6, several runs
# each; prints the medians of wall time to a verified file, CPU time and peak
# memory, our longest event-loop stall, our time divided by each peer's, and the
# machine's floor (the larger of writing the file once and hashing it once).
#
#   bench/run.sh                 # 1 GiB, N = 1 4 6, three runs each
#   BENCH_SIZE_MIB=4096 bench/run.sh
#   BENCH_CONNECTIONS="6" BENCH_RUNS=1 bench/run.sh
#
# Big files go to a temporary folder under BENCH_TMP (default /tmp) and are
# removed at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
size_mib="${BENCH_SIZE_MIB:-1024}"
runs="${BENCH_RUNS:-3}"
connections="${BENCH_CONNECTIONS:-1 4 6}"
port="${BENCH_PORT:-18490}"

need_packages=()
command -v nginx >/dev/null || need_packages+=(nginx-light)
command -v aria2c >/dev/null || need_packages+=(aria2)
command -v curl >/dev/null || need_packages+=(curl)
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
nginx_pid=""
cleanup() {
    if [[ -n "$nginx_pid" ]]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

echo "free space where the files go:"
df -h "$work" | tail -1
need_kib=$(( size_mib * 1024 * 3 ))
avail_kib=$(df -Pk "$work" | awk 'NR==2 {print $4}')
if (( avail_kib < need_kib )); then
    echo "not enough free space in $work: need $((need_kib / 1024)) MiB" >&2
    exit 1
fi

mkdir -p "$work/www" "$work/out" "$work/nginx/logs" "$work/nginx/tmp"
file="$work/www/package.bin"
echo "making a ${size_mib} MiB file..."
head -c "$(( size_mib * 1024 * 1024 ))" /dev/urandom > "$file"
md5="$(md5sum "$file" | cut -d' ' -f1)"
url="http://127.0.0.1:$port/package.bin"

user_line=""
if [[ $(id -u) -eq 0 ]]; then user_line="user root;"; fi
cat > "$work/nginx/nginx.conf" <<CONF
$user_line
daemon off;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 256; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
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
for _ in $(seq 1 100); do
    if curl -sfI "$url" >/dev/null 2>&1; then break; fi
    sleep 0.1
done
curl -sfI "$url" >/dev/null || { echo "nginx did not start" >&2; cat "$work/nginx/logs/error.log" >&2; exit 1; }

results="$work/results.txt"
: > "$results"
drop_output() { rm -f "$work/out/"*; sync; }

# One measured command: prints "wall cpu peak_kib" (GNU time) into a file.
timed() {
    local into="$1"; shift
    /usr/bin/time -f "%e %U %S %M" -o "$into" "$@"
}

# "wall cpu peak_mib" from GNU time's "wall user system peak_kib".
measures() {
    awk '{ printf "%s %.2f %.1f\n", $1, $2 + $3, $4 / 1024 }' "$1"
}

floor_write=() floor_hash=()
echo "machine floor (write once, hash once)..."
for run in $(seq 1 "$runs"); do
    drop_output
    timed "$work/t" dd if="$file" of="$work/out/copy.bin" bs=8M status=none
    floor_write+=("$(cut -d' ' -f1 "$work/t")")
    timed "$work/t" md5sum "$file" >/dev/null
    floor_hash+=("$(cut -d' ' -f1 "$work/t")")
done

for n in $connections; do
    for run in $(seq 1 "$runs"); do
        echo "N=$n run $run/$runs"

        drop_output
        line="$("$driver" --url "$url" --md5 "$md5" --out "$work/out/ours.bin" --connections "$n")"
        echo "  ours:  $line"
        eval "$(echo "$line" | tr ' ' '\n' | sed 's/^/ours_/')"
        echo "ours $n $ours_wall_s $ours_cpu_s $ours_peak_mib $ours_stall_ms" >> "$results"

        drop_output
        timed "$work/t" aria2c -q -x "$n" -s "$n" -k 1M --checksum="md5=$md5" --allow-overwrite=true \
            --auto-file-renaming=false -d "$work/out" -o aria.bin "$url"
        read -r w cpu mib < <(measures "$work/t")
        echo "  aria2c: wall_s=$w cpu_s=$cpu peak_mib=$mib"
        echo "aria2c $n $w $cpu $mib -" >> "$results"

        drop_output
        timed "$work/t" bash -c "curl -sf -o '$work/out/curl.bin' '$url' && md5sum '$work/out/curl.bin' | grep -q '^$md5 '"
        read -r w cpu mib < <(measures "$work/t")
        echo "  curl+md5sum: wall_s=$w cpu_s=$cpu peak_mib=$mib"
        echo "curl $n $w $cpu $mib -" >> "$results"
    done
done

python3 - "$results" "$size_mib" "${floor_write[*]}" "${floor_hash[*]}" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1]) if line.strip()]
size = sys.argv[2]
fw = statistics.median(map(float, sys.argv[3].split()))
fh = statistics.median(map(float, sys.argv[4].split()))
floor = max(fw, fh)
print()
print(f"file: {size} MiB over loopback from nginx; medians of {len([r for r in rows if r[0]=='ours' and r[1]==rows[0][1]])} runs")
print(f"machine floor: write once {fw:.2f} s, hash once {fh:.2f} s -> floor {floor:.2f} s")
print()
print(f"{'N':>2} {'tool':<12} {'wall s':>7} {'cpu s':>7} {'peak MiB':>9} {'stall ms':>9}")
by = {}
for tool, n, wall, cpu, peak, stall in rows:
    by.setdefault((int(n), tool), []).append((float(wall), float(cpu), float(peak), stall))
for n in sorted({k[0] for k in by}):
    for tool in ("ours", "aria2c", "curl"):
        vals = by.get((n, tool))
        if not vals:
            continue
        wall = statistics.median(v[0] for v in vals)
        cpu = statistics.median(v[1] for v in vals)
        peak = statistics.median(v[2] for v in vals)
        stall = "-" if tool != "ours" else f"{max(int(v[3]) for v in vals)}"
        name = "curl+md5sum" if tool == "curl" else tool
        print(f"{n:>2} {name:<12} {wall:7.2f} {cpu:7.2f} {peak:9.1f} {stall:>9}")
print()
print("ratios of our wall time (lower is better):")
curl_all = statistics.median(v[0] for k, vs in by.items() if k[1] == "curl" for v in vs)
for n in sorted({k[0] for k in by}):
    ours = statistics.median(v[0] for v in by[(n, "ours")])
    aria = statistics.median(v[0] for v in by[(n, "aria2c")])
    fastest = min(aria, curl_all)
    print(f"  N={n}: ours/aria2c {ours / aria:.2f}  ours/curl+md5sum {ours / curl_all:.2f}  "
          f"ours/fastest peer {ours / fastest:.2f}  ours/floor {ours / floor:.2f}")
PY
