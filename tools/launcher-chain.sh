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
# One find over every process: a readlink per process took seconds on a busy machine.
chain_runs() {
    [[ -n "$(find /proc/[0-9]*/exe -maxdepth 0 \( -lname "$launcher" -o -lname "$launcher (deleted)" \
        -o -lname "$updater" -o -lname "$updater (deleted)" \) -print -quit 2>/dev/null || true)" ]]
}

"$bin/ZarvekLauncher" "$@" || true
while chain_runs; do
    sleep 0.5
done
exit 0
