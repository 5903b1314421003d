#!/usr/bin/env bash
# Waits until a stand-in publisher started in the background (tools/publisher/run.sh,
# its output going to LOG) says "publisher ready".
#
#   tools/publisher/wait-ready.sh LOG PID
#
# Ends with 0 once it is ready; with 1, after showing its log on standard error,
# when the publisher ended first. No bound of its own: packing a big game takes
# a while, and the publisher bounds its own wait for its server.
set -euo pipefail
log="${1:?needs the log of the publisher}"
pid="${2:?needs the process id of the publisher}"
until grep -q "publisher ready" "$log"; do
    if ! kill -0 "$pid" 2>/dev/null; then
        cat "$log" >&2
        exit 1
    fi
    sleep 0.05
done
