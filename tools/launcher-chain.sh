#!/usr/bin/env bash
# Runs the launcher of a build, then waits while a launcher or an updater of
# that build still runs: a launcher update ends the launcher, and the updater
# (started from its copy, Upvane_temp) replaces the files and starts the
# launcher again. tools/run-launcher.sh runs it, under a virtual X server where
# there is no display, so the server stays until the last of them ends.
#
#   tools/launcher-chain.sh BIN [launcher arguments]
#
# A script of its own, not a function of run-launcher.sh: xvfb-run is a /bin/sh
# script, and sh drops the functions that bash exports.
set -euo pipefail
bin="${1:?needs the folder of the built launcher}"
shift

# The programs of the chain, as find patterns (the folder's own *, ? and [
# taken literally); a program replaced while it runs reads "(deleted)".
pattern() { printf '%s' "$1" | sed 's/[][*?\\]/\\&/g'; }
launcher="$(pattern "$bin/ZarvekLauncher")"
updater="$(pattern "$bin/Upvane_temp")"
# Only this chain: the programs that share this runtime folder, where they hold
# the user's single-instance lock. A launcher of the same build run apart (with
# a runtime folder of its own, as the tests run it) is another user's.
shares_runtime_folder() {
    if [[ -n "${XDG_RUNTIME_DIR:-}" ]]; then
        grep -qzxF "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR" "/proc/$1/environ" 2>/dev/null
    else
        [[ -r "/proc/$1/environ" ]] && ! grep -qz '^XDG_RUNTIME_DIR=' "/proc/$1/environ" 2>/dev/null
    fi
}
# One find over every process: a readlink per process took seconds on a busy machine.
chain_runs() {
    local exe pid
    while IFS= read -r exe; do
        pid="${exe#/proc/}"
        shares_runtime_folder "${pid%/exe}" && return 0
    done < <(find /proc/[0-9]*/exe -maxdepth 0 \( -lname "$launcher" -o -lname "$launcher (deleted)" \
        -o -lname "$updater" -o -lname "$updater (deleted)" \) -print 2>/dev/null || true)
    return 1
}

"$bin/ZarvekLauncher" "$@" || true
while chain_runs; do
    sleep 0.5
done
exit 0
