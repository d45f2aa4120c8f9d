#!/usr/bin/env bash
# The controller's main job, off the board: the bus gateway vanteld, the co-processor
# simulator and the state daemon torbank (reaching the simulator through PELLAR_SPI_DEVICE),
# the bridge with its dashboard page, the daemons' output and a live summary of the robot
# state. Ctrl-C stops everything.
#   bash scripts/run.sh [--seconds N]    (N: stop by itself after N seconds)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
seconds=0
port=${VANTEL_PORT:-8374}
if [ "${1:-}" = "--seconds" ]; then seconds=${2:?}; fi

bash "$root/scripts/setup.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
fi
cmake --build "$build" -j"$(nproc)" --target vanteld pellar-sim torbank vantel_tool node_vantel > /dev/null

run=$(mktemp -d)
pids=()
cleanup() {
  trap - EXIT INT TERM
  # Newest first: the state daemon before the simulator and the gateway it uses. Background
  # jobs of a script ignore SIGINT, so they get SIGTERM.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null || true; done
  sleep 0.3
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$run"
}
trap cleanup EXIT INT TERM

if (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null; then
  echo "Port $port is already in use: is another vanteld running? (VANTEL_PORT picks another)" >&2
  exit 1
fi

"$build/vanteld/vanteld" > >(sed -u 's/^/[vanteld] /') 2>&1 &
pids+=($!)
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break; sleep 0.05; done

"$build/sim/pellar-sim" --socket "$run/spi.sock" < /dev/null > >(sed -u 's/^/[sim] /') 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$run/spi.sock" ] && break; sleep 0.05; done

PELLAR_SPI_DEVICE="$run/spi.sock" "$build/torbank/torbank" > >(sed -u 's/^/[torbank] /') 2>&1 &
pids+=($!)

NODE_VANTEL_BINARY="$build/node_vantel/node_vantel.node" node "$root/bridge/bin/vantel-bridge" \
  > >(sed -u 's/^/[bridge] /') 2>&1 &
pids+=($!)
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/8765) 2>/dev/null && break; sleep 0.05; done

echo "Running: vanteld on 127.0.0.1:$port, pellar-sim on $run/spi.sock, torbank, vantel-bridge."
echo "Dashboard: http://127.0.0.1:8765/   (Foxglove: open a connection to ws://127.0.0.1:8765)"
echo "Try in another shell: $build/tools/vantel pub robot/set_motor_state '{\"port\": 0, \"power\": 50}'"
"$build/tools/vantel" echo robot/robot_states 2>/dev/null | node "$root/scripts/show_state.js" &
pids+=($!)

if [ "$seconds" -gt 0 ]; then
  sleep "$seconds"
else
  wait "${pids[@]}" || true
fi
