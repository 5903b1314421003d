#!/usr/bin/env bash
# The stand-in publisher: generates the game and launcher content and serves it,
# with the launcher-configuration service and the two report endpoints, from an
# unprivileged nginx on 127.0.0.1. nginx's access log (ROOT/nginx/logs/access.log)
# records every request, reports included, one line each:
#     <port> <status> "<method> <uri with query>"
#
#   tools/publisher/run.sh [options]
#     --game-version N      game version to publish; earlier ones stay listed
#                           (default: keep what ROOT holds, version 1 when nothing)
#     --launcher-version N  launcher version to publish (default: as for the game)
#     --game-cdn-url URL    game content address the configuration reply names
#                           (default: this server's game port)
#     --root DIR            content and server folder (default build/publisher)
#     --bin-dir DIR         folder of the built programs (default build/bin)
#     --publish-only        generate the content and exit (a running server serves it at once)
#     --config-port P       configuration service and step reports (default 18480)
#     --test-port P         test service host, error reports (default 18481)
#     --game-port P         game content (default 18482)
#     --launcher-port P     launcher content (default 18483)
#     --volume-size SIZE    split the game archive into 7-Zip volumes of SIZE (e.g. 1m)
#     --filler-bytes N      add N random bytes to the game package (default 0)
#     --limit-rate RATE     nginx limit_rate of the game content per connection (e.g. 2m);
#                           each request gets its first second's worth at once, so
#                           only packages of several seconds' worth come slowly
#
# Serving runs in the foreground until interrupted; nginx stops with it. The line
# "publisher ready" on standard output says that this run's server answers on all
# four ports; when another server holds one, the run ends with an error instead.
# The page behind the launcher's window (page/background.html) is served with
# the launcher's own pictures under /pages/art/.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"

game_version=""
launcher_version=""
game_cdn_url=""
root="$repo/build/publisher"
bin_dir="$repo/build/bin"
publish_only=0
config_port=18480
test_port=18481
game_port=18482
launcher_port=18483
volume_size=""
filler_bytes=0
limit_rate=0

die() { echo "publisher: $*" >&2; exit 2; }
number() { [[ "$2" =~ ^[0-9]+$ ]] || die "$1 needs a whole number, got '$2'"; }

while (($#)); do
    case "$1" in
        --game-version) number "$1" "${2:-}"; game_version="$2"; shift 2 ;;
        --launcher-version) number "$1" "${2:-}"; launcher_version="$2"; shift 2 ;;
        --root) root="${2:?--root needs a folder}"; shift 2 ;;
        --bin-dir) bin_dir="${2:?--bin-dir needs a folder}"; shift 2 ;;
        --publish-only) publish_only=1; shift ;;
        --config-port) number "$1" "${2:-}"; config_port="$2"; shift 2 ;;
        --test-port) number "$1" "${2:-}"; test_port="$2"; shift 2 ;;
        --game-port) number "$1" "${2:-}"; game_port="$2"; shift 2 ;;
        --launcher-port) number "$1" "${2:-}"; launcher_port="$2"; shift 2 ;;
        --game-cdn-url) game_cdn_url="${2:?--game-cdn-url needs an address}"; shift 2 ;;
        --volume-size) volume_size="${2:?--volume-size needs a size}"; shift 2 ;;
        --filler-bytes) number "$1" "${2:-}"; filler_bytes="$2"; shift 2 ;;
        --limit-rate) limit_rate="${2:?--limit-rate needs a rate}"; shift 2 ;;
        -h|--help) sed -n '2,31p' "$0"; exit 0 ;;
        *) die "unknown option $1" ;;
    esac
done

# What the publisher needs (7-Zip, nginx, curl) is installed when missing.
if ! command -v 7z >/dev/null || ! command -v curl >/dev/null || { ! command -v nginx >/dev/null && [[ ! -x /usr/sbin/nginx ]]; }; then
    "$repo/tools/install-deps.sh"
fi
command -v 7z >/dev/null || die "7z is missing (tools/install-deps.sh installs it)"
game_program="$bin_dir/QuarloGame"
[[ -x "$game_program" ]] || die "no built game program at $game_program (build the project first)"

mkdir -p "$root"
root="$(cd "$root" && pwd)"
www="$root/www"
mkdir -p "$www/config/LauncherConfig" "$www/game/packages" "$www/launcher/version" "$root/nginx/logs"

md5_of() { md5sum "$1" | cut -d' ' -f1; }
size_of() { stat -c %s "$1"; }

publish_game() {
    local version="$1" staging package_dir started="$SECONDS"
    staging="$(mktemp -d)"
    package_dir="$www/game/packages/v$version"
    rm -rf "$package_dir"
    mkdir -p "$package_dir" "$staging/data"
    # Packing a big game takes a while: say what is under way.
    local contents="the game"
    ((filler_bytes > 0)) && contents+=" with $filler_bytes bytes of filler"
    echo "publishing game version $version: packing $contents${volume_size:+ as 7-Zip volumes of $volume_size}"
    cp "$game_program" "$staging/QuarloGame"
    echo "$version" >"$staging/version.txt"
    echo "Quarlo game data of version $version" >"$staging/data/readme.txt"
    if ((filler_bytes > 0)); then
        head -c "$filler_bytes" /dev/urandom >"$staging/data/filler.bin"
    fi
    local unpack_size
    unpack_size="$(du -sb "$staging" | cut -f1)"

    local volume_switch=()
    [[ -n "$volume_size" ]] && volume_switch=("-v$volume_size")
    (cd "$staging" && 7z a -t7z -mx=1 "${volume_switch[@]}" "$package_dir/game.7z" . >/dev/null)
    rm -rf "$staging"

    local files=()
    if [[ -n "$volume_size" ]]; then
        mapfile -t files < <(cd "$package_dir" && ls game.7z.* | sort)
    else
        files=(game.7z)
    fi
    # One md5sum and one stat for all packages: a process per package took
    # many seconds for a game of a hundred volumes on a busy machine.
    local digests=() sizes=() list="" type index total=0
    mapfile -t digests < <(cd "$package_dir" && md5sum "${files[@]}" | cut -d' ' -f1)
    mapfile -t sizes < <(cd "$package_dir" && stat -c %s "${files[@]}")
    for index in "${!files[@]}"; do
        type="None"
        ((index == 0)) && type="7z"
        list+="${list:+, }{\"unpack_type\": \"$type\", \"md5\": \"${digests[index]}\", \"file_size\": ${sizes[index]}, \"sub_package_path\": \"packages/v$version/${files[index]}\"}"
        total=$((total + sizes[index]))
    done
    echo "publishing game version $version: ${#files[@]} package(s), $total bytes, in $((SECONDS - started)) s"
    cat >"$package_dir/entry.json" <<EOF
{"file_list_path": "packages/v$version/files.txt", "unpack_size": $unpack_size, "game_version": $version, "startup_exe_md5": "$(md5_of "$game_program")", "sub_package_list": [$list]}
EOF
    # The manifest lists every version published so far.
    local packages=""
    for entry_file in "$www"/game/packages/v*/entry.json; do
        packages+="${packages:+,
    }$(cat "$entry_file")"
    done
    printf '{"full_package_list": [\n    %s\n]}\n' "$packages" >"$www/game/Package.json.new"
    mv "$www/game/Package.json.new" "$www/game/Package.json"
}

publish_launcher() {
    local version="$1" staging name
    staging="$(mktemp -d)"
    name="ZarvekLauncher_$version.zip"
    echo "$version" >"$staging/launcher-release.txt"
    rm -f "$www/launcher/$name"
    (cd "$staging" && 7z a -tzip "$www/launcher/$name" . >/dev/null)
    rm -rf "$staging"
    cat >"$www/launcher/version/version.json.new" <<EOF
{"packageVersion": $version, "launcher_name": "$name", "md5": "$(md5_of "$www/launcher/$name")", "fileSize": $(size_of "$www/launcher/$name")}
EOF
    mv "$www/launcher/version/version.json.new" "$www/launcher/version/version.json"
}

publish_config() {
    local base="http://127.0.0.1:$config_port"
    cat >"$www/config/LauncherConfig/getLauncherConfig" <<EOF
{"code": 0, "msg": "ok", "data": {
  "launcher": {"launcher_cdn_url": "http://127.0.0.1:$launcher_port/"},
  "game": {"game_cdn_url": "${game_cdn_url:-http://127.0.0.1:$game_port/}"},
  "channel": {"background_url": "$base/pages/background.html",
              "user_agreement_url": "$base/pages/agreement.html",
              "privacy_policy_url": "$base/pages/privacy.html"}}}
EOF
    local pages="$www/config/pages" page title
    mkdir -p "$pages/art"
    cp "$here/page/background.html" "$pages/background.html"
    cp "$repo/Resource/bg/bg.png" "$pages/art/bg.png"
    cp "$repo/channel/bg/korea/bg.jpg" "$pages/art/channel.jpg"
    cp "$repo/Resource/icon/default_icon.png" "$pages/art/icon.png"
    for page in agreement:用户协议 privacy:隐私政策; do
        title="${page#*:}"
        cat >"$pages/${page%%:*}.html" <<EOF
<!doctype html><html lang="zh-CN"><meta charset="utf-8"><title>$title</title>
<body style="margin:0;padding:40px 56px;background:#0b0908;color:#f3e9dc;font-family:'Noto Sans CJK SC',sans-serif">
<h1 style="color:#f0b35b">砂岩回廊 · $title</h1><p>此页面由本地的发行方替身提供。</p></body></html>
EOF
    done
}

# What ROOT publishes now: the largest game version, the launcher version
# document's version; empty when nothing is published yet.
published_game_version() {
    local entry version largest=""
    for entry in "$www"/game/packages/v*/entry.json; do
        [[ -f "$entry" ]] || continue
        version="${entry%/entry.json}"
        version="${version##*/v}"
        [[ "$version" =~ ^[0-9]+$ ]] || continue
        if [[ -z "$largest" ]] || ((version > largest)); then largest="$version"; fi
    done
    echo "$largest"
}
published_launcher_version() {
    sed -n 's/.*"packageVersion": *\([0-9][0-9]*\).*/\1/p' "$www/launcher/version/version.json" 2>/dev/null || true
}

# A version given on the command line is published; without one, what ROOT
# already publishes stays (so a restart never takes an update back), and an
# empty ROOT gets version 1.
if [[ -n "$game_version" || -z "$(published_game_version)" ]]; then
    publish_game "${game_version:-1}"
fi
if [[ -n "$launcher_version" || -z "$(published_launcher_version)" ]]; then
    publish_launcher "${launcher_version:-1}"
fi
publish_config
echo "publishing game $(published_game_version) and launcher $(published_launcher_version) from $www"

# A size as nginx and 7-Zip read one (k and m are 1024 and 1024 x 1024);
# nothing when it is not one.
bytes_of() {
    local number="${1%[kKmMgG]}"
    [[ "$number" =~ ^[0-9]+$ ]] || return 0
    case "$1" in
        *[kK]) echo $((number * 1024)) ;;
        *[mM]) echo $((number * 1024 * 1024)) ;;
        *[gG]) echo $((number * 1024 * 1024 * 1024)) ;;
        *) echo "$number" ;;
    esac
}
# nginx lets each request send its first second's worth at once and holds it
# to the rate only after that: packages smaller than about two seconds' worth
# arrive almost at once, whatever the rate.
rate_bytes="$(bytes_of "$limit_rate")"
if [[ -n "$rate_bytes" ]] && ((rate_bytes > 0)); then
    largest="$(stat -c %s "$www/game/packages/v$(published_game_version)"/game.7z* | sort -n | tail -n 1)"
    if ((largest < 2 * rate_bytes)); then
        echo "note: at --limit-rate $limit_rate the game's packages (the largest $largest bytes) arrive almost at once:"
        echo "  nginx sends each request its first second's worth at once. A slow download needs packages of"
        echo "  several seconds' worth, e.g. --volume-size 256k --limit-rate 100k, or one package with"
        echo "  --filler-bytes 50000000 --limit-rate 300k."
    fi
fi

((publish_only)) && exit 0

# Debian puts nginx in /usr/sbin, which an ordinary user's PATH often lacks.
nginx_program="$(command -v nginx || true)"
[[ -z "$nginx_program" && -x /usr/sbin/nginx ]] && nginx_program=/usr/sbin/nginx
[[ -n "$nginx_program" ]] || die "nginx is missing (tools/install-deps.sh installs nginx-light)"
prefix="$root/nginx"
mkdir -p "$prefix/temp"
user_line=""
[[ $(id -u) -eq 0 ]] && user_line="user root;"
report_location='location /Api/ClientServer/ { default_type application/json; return 200 "{\"code\":0,\"msg\":\"ok\"}"; }'
# Each serving run answers a token of its own on every port, so that a server
# left from another run (whose content may look the same) is never taken for this one.
run_token="$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
token_location="location = /publisher-run { default_type text/plain; return 200 \"$run_token\"; }"
cat >"$prefix/nginx.conf" <<EOF
$user_line
daemon off;
worker_processes 1;
pid $prefix/nginx.pid;
error_log $prefix/logs/error.log warn;
events { worker_connections 256; }
http {
    types { application/json json; text/html html; image/png png; image/jpeg jpg; application/octet-stream 7z zip bin; }
    charset utf-8;
    default_type application/octet-stream;
    log_format reports '\$server_port \$status "\$request_method \$request_uri"';
    access_log $prefix/logs/access.log reports;
    client_body_temp_path $prefix/temp/body;
    proxy_temp_path $prefix/temp/proxy;
    fastcgi_temp_path $prefix/temp/fastcgi;
    uwsgi_temp_path $prefix/temp/uwsgi;
    scgi_temp_path $prefix/temp/scgi;
    sendfile on;
    etag off;
    server {
        # The configuration service and the test host answer alike; the log's
        # port tells which one a report reached.
        listen 127.0.0.1:$config_port;
        listen 127.0.0.1:$test_port;
        root $www/config;
        location = /LauncherConfig/getLauncherConfig { default_type application/json; }
        $report_location
        $token_location
    }
    server {
        listen 127.0.0.1:$game_port;
        root $www/game;
        limit_rate $limit_rate;
        location = /Package.json { default_type application/json; add_header Cache-Control no-store; }
        $token_location
    }
    server {
        listen 127.0.0.1:$launcher_port;
        root $www/launcher;
        $token_location
    }
}
EOF

"$nginx_program" -t -q -e "$prefix/logs/error.log" -p "$prefix" -c "$prefix/nginx.conf" 2>"$prefix/logs/check.log" || { cat "$prefix/logs/check.log" >&2; die "nginx refused its configuration"; }
# nginx repeats its start-up errors on standard error; this run's part of its
# error log tells them once, below.
log_start="$(stat -c %s "$prefix/logs/error.log" 2>/dev/null || echo 0)"
"$nginx_program" -e "$prefix/logs/error.log" -p "$prefix" -c "$prefix/nginx.conf" 2>>"$prefix/logs/start.log" &
nginx_pid=$!
stop() { kill -TERM "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; }
trap stop EXIT
trap 'exit 0' INT TERM

ports=("$config_port" "$test_port" "$game_port" "$launcher_port")
answers_token() { [[ "$(curl -s --max-time 2 "http://127.0.0.1:$1/publisher-run" 2>/dev/null)" == "$run_token" ]]; }
# The ports on which some other server answers.
ports_held_elsewhere() {
    local port held=()
    for port in "${ports[@]}"; do
        if ! answers_token "$port" && curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$port/" 2>/dev/null; then
            held+=("$port")
        fi
    done
    echo "${held[*]}"
}
for _ in $(seq 1 400); do
    ready=1
    for port in "${ports[@]}"; do
        answers_token "$port" || { ready=0; break; }
    done
    if ((ready)); then
        echo "publisher ready: config http://127.0.0.1:$config_port, reports :$config_port and :$test_port, game http://127.0.0.1:$game_port/, launcher http://127.0.0.1:$launcher_port/"
        wait "$nginx_pid"
        exit $?
    fi
    if ! kill -0 "$nginx_pid" 2>/dev/null; then
        held="$(ports_held_elsewhere)"
        tail -c +"$((log_start + 1))" "$prefix/logs/error.log" 2>/dev/null | grep "bind()" | sort -u -k 4 | head -n 4 >&2 || true
        [[ -n "$held" ]] && die "another server holds port(s) $held (another publisher, or tools/run-launcher.sh, still running?); nothing of this run is served"
        die "nginx ended at start (see $prefix/logs/error.log)"
    fi
    sleep 0.05
done
held="$(ports_held_elsewhere)"
[[ -n "$held" ]] && die "port(s) $held answer, but not with this run's content: another server holds them"
die "nginx did not answer on ports ${ports[*]}"
