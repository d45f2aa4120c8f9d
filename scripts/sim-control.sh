#!/usr/bin/env bash
# The control commands of the simulator scripts/run.sh started (sim/README.md lists them),
# from another shell: one command from the arguments, or one per line from standard input.
#   bash scripts/sim-control.sh get motor 0
#   bash scripts/sim-control.sh set analog 2 1500
# PELLAR_SIM_CONTROL names another simulator's control socket (pellar-sim --control PATH).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELLAR_BUILD_DIR:-$root/build}
path=${PELLAR_SIM_CONTROL:-}
if [ -z "$path" ] && ! path=$(cat "$build/run-logs/sim-control.path" 2>/dev/null); then
  echo "sim-control: scripts/run.sh is not running (no $build/run-logs/sim-control.path); PELLAR_SIM_CONTROL names a control socket" >&2
  exit 2
fi
exec node "$root/scripts/sim_control.js" "$path" "$@"
