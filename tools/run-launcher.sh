#!/usr/bin/env bash
# Builds the launcher, starts the stand-in publisher on the default ports of the
# build settings and runs the launcher against it (arguments go to the launcher).
# The publisher stops when the launcher ends.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"

"$root/tools/install-deps.sh"
BUILD_DIR="$build_dir" "$root/tools/build.sh"
bin="$build_dir/bin"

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

publisher_log="$build_dir/publisher.log"
"$root/tools/publisher/run.sh" --root "$build_dir/publisher" --bin-dir "$bin" >"$publisher_log" 2>&1 &
publisher=$!
trap 'kill -TERM "$publisher" 2>/dev/null || true; wait "$publisher" 2>/dev/null || true' EXIT
for _ in $(seq 1 400); do
    grep -q "publisher ready" "$publisher_log" && break
    kill -0 "$publisher" 2>/dev/null || { cat "$publisher_log" >&2; exit 1; }
    sleep 0.05
done
grep "publisher ready" "$publisher_log"
"$bin/ZarvekLauncher" "$@"
