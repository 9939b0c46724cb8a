#!/usr/bin/env bash
# Installs what is missing, builds, and serves examples/site on port 8080 (extra options are passed on,
# e.g. scripts/run.sh -port 9000 -firebird).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
scripts/build.sh
args=("$@")
[[ " $* " == *" -port"* || " $* " == *" --port"* ]] || args=(-port 8080 "${args[@]}")
exec build/brevant -dir examples/site "${args[@]}"
