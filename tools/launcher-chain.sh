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

"$bin/ZarvekLauncher" "$@" || true
running=1
while ((running)); do
    running=0
    for process in /proc/[0-9]*; do
        program="$(readlink "$process/exe" 2>/dev/null || true)"
        case "${program% (deleted)}" in
            "$bin/ZarvekLauncher"|"$bin/Upvane_temp") running=1; break ;;
        esac
    done
    ((running)) && sleep 0.5
done
exit 0
