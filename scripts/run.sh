#!/usr/bin/env bash
# The controller's main job, off the board: the bus gateway vanteld, the co-processor
# simulator and the state daemon torbank (reaching the simulator through PELLAR_SPI_DEVICE),
# the bridge with its dashboard page, the daemons' output and a live summary of the robot
# state. Ctrl-C or SIGTERM stops everything it started. The daemons' output is also kept in
# build/run-logs/.
#   bash scripts/run.sh [--seconds N]    (N: stop by itself after N seconds)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELLAR_BUILD_DIR:-$root/build}
# The bridge's default address; PELLAR_BRIDGE_LISTEN moves it (it then wants VANTEL_BRIDGE_TOKEN).
bridge_listen=${PELLAR_BRIDGE_LISTEN:-127.0.0.1:8765}
bridge_args=()
if [ -n "${PELLAR_BRIDGE_LISTEN:-}" ]; then bridge_args=(--listen "$PELLAR_BRIDGE_LISTEN"); fi
# The simulated world the robot drives in; PELLAR_WORLD picks another world file.
world=${PELLAR_WORLD:-$root/sim/worlds/arena.yaml}
seconds=0
port=${VANTEL_PORT:-8374}
if [ "${1:-}" = "--seconds" ]; then seconds=${2:?}; fi

bash "$root/scripts/setup.sh"
logs="$build/run-logs"
mkdir -p "$logs"
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "Configuring $build"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$logs/configure.log" 2>&1 ||
    { tail -n 30 "$logs/configure.log" >&2; exit 1; }
fi
# Progress lines on the terminal, everything in the build log.
echo "Building (full output in $logs/build.log)"
# One target, so the progress counts from 0 to 100 % once, not again for each program.
if ! cmake --build "$build" -j"$(nproc)" --target run_prerequisites 2>&1 | tee "$logs/build.log" | { grep --line-buffered -E '^\[ *[0-9]+%\] (Building|Linking)' || true; }; then
  tail -n 30 "$logs/build.log" >&2
  exit 1
fi

run=$(mktemp -d)
# Where scripts/sim-control.sh finds the simulator's control socket.
control_record="$logs/sim-control.path"
pids=()
cleanup() {
  trap - EXIT INT TERM
  # Newest first: the state daemon before the simulator and the gateway it uses. Background
  # jobs of a script ignore SIGINT, so they get SIGTERM.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null || true; done
  sleep 0.3
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  # What else this script started (the output filters) goes with it.
  pkill -TERM -P $$ 2>/dev/null || true
  rm -f "$control_record"
  rm -rf "$run"
}
trap cleanup EXIT INT TERM

# A daemon's output: on the terminal with its name in front, and in its log file.
prefixed() {
  tee "$logs/$1.log" | sed -u "s/^/[$1] /"
}

if (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null; then
  echo "Port $port is already in use: is another vanteld running? (VANTEL_PORT picks another)" >&2
  exit 1
fi

"$build/vanteld/vanteld" > >(prefixed vanteld) 2>&1 &
pids+=($!)
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break; sleep 0.05; done

"$build/sim/pellar-sim" --socket "$run/spi.sock" --control "$run/sim-control.sock" --world "$world" < /dev/null \
  > >(prefixed sim) 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$run/sim-control.sock" ] && break; sleep 0.05; done
echo "$run/sim-control.sock" > "$control_record"

PELLAR_SPI_DEVICE="$run/spi.sock" "$build/torbank/torbank" > >(prefixed torbank) 2>&1 &
pids+=($!)

# The program runner: programs kept in $build/pellar-run, built against this tree's libpellar;
# as root it runs them as nobody, who must reach the simulator's socket.
export PELLAR_RUN_SOCKET="$run/pellar-run.sock" NODE_VANTEL_BINARY="$build/node_vantel/node_vantel.node"
runner_user=()
if [ "$(id -u)" = 0 ]; then runner_user=(--user nobody); chmod 755 "$run"; chmod 777 "$run/spi.sock"; fi
PELLAR_SPI_DEVICE="$run/spi.sock" PKG_CONFIG_PATH="$build/runner/pkgconfig" NODE_PATH="$root" \
  node "$root/runner/bin/pellar-run" serve --data-dir "$build/pellar-run" "${runner_user[@]}" > >(prefixed pellar-run) 2>&1 &
pids+=($!)

VANTEL_COMMAND_CONTRACT="$build/torbank/command_contract.json" \
  node "$root/bridge/bin/vantel-bridge" "${bridge_args[@]}" \
  > >(prefixed bridge) 2>&1 &
pids+=($!)
for _ in $(seq 100); do (exec 3<>/dev/tcp/"${bridge_listen%:*}"/"${bridge_listen##*:}") 2>/dev/null && break; sleep 0.05; done

echo "Running: vanteld on 127.0.0.1:$port, pellar-sim on $run/spi.sock, torbank, pellar-run, vantel-bridge."
echo "Dashboard: http://$bridge_listen/   (Foxglove: open a connection to ws://$bridge_listen)"
echo "World: $world   (PELLAR_WORLD=sim/worlds/maze.yaml or track.yaml picks another)"
echo "Logs: $logs/{vanteld,sim,torbank,pellar-run,bridge}.log"
echo "Programs: the dashboard's Programs panel, or PELLAR_RUN_SOCKET=$PELLAR_RUN_SOCKET node $root/runner/bin/pellar-run list"
sim_control="bash $root/scripts/sim-control.sh"
if [ "$(cd "$build" && pwd)" != "$root/build" ]; then sim_control="PELLAR_BUILD_DIR=$build $sim_control"; fi
echo "Simulator: $sim_control get motor 0   (the commands of sim/README.md)"
echo "Try in another shell (motor 0 forward for 3 s):"
echo "  $build/tools/vantel pub robot/set_motor_state '{\"port\": 0, \"power\": 50, \"direction\": 2}' -n 30"
"$build/tools/vantel" echo robot/robot_states 2>/dev/null > >(node "$root/scripts/show_state.js" "http://$bridge_listen/") &
pids+=($!)

if [ "$seconds" -gt 0 ]; then
  # In the background, so a signal is handled at once and not after the sleep.
  sleep "$seconds" &
  wait $! || true
else
  wait "${pids[@]}" || true
fi
