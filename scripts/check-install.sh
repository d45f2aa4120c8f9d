#!/usr/bin/env bash
# Installs a build into a temporary prefix and builds small programs against the installed
# libraries through find_package and pkg-config, then runs them from there: no
# LD_LIBRARY_PATH, the run paths alone find the libraries of the prefix.
set -euo pipefail
build=${1:?usage: check-install.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT

cmake --install "$build" --prefix "$prefix" > /dev/null
test -f "$prefix/share/torbank/turn_off_pellar.wav"
# The guard sits beside the library, where libpellar looks for it.
libpellar=$(find "$prefix" -name 'libpellar.so.*' -type f | head -n 1)
test -x "$(dirname "$libpellar")/pellar/pellar-guard"
test -x "$prefix/bin/vantel-mqtt"
test -f "$prefix/share/vantel-mqtt/vantel-mqtt.yaml"
for world in arena maze track; do test -f "$prefix/share/pellar-sim/worlds/$world.yaml"; done
for unit in vanteld torbank pellar-estop vantel-mqtt pellar-run; do
  test -f "$prefix/lib/systemd/system/$unit.service"
  # What the unit starts is installed in bin/, as every program is.
  program=$(sed -n 's|^ExecStart=\([^ ]*\).*|\1|p' "$prefix/lib/systemd/system/$unit.service")
  test -x "$prefix/bin/$(basename "$program")"
done
# The bridge runs from its installed packages and finds the add-on installed beside it.
if [ -e "$prefix/bin/vantel-bridge" ]; then
  "$prefix/bin/vantel-bridge" --help > /dev/null
  bridge_src=$(dirname "$(readlink -f "$prefix/bin/vantel-bridge")")/../src
  node -e "require.resolve('node_vantel', { paths: [process.argv[1]] })" "$bridge_src"
  "$prefix/bin/pellar-run" --help > /dev/null
fi
export CMAKE_PREFIX_PATH="$prefix"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig:$prefix/lib/$(gcc -print-multiarch)/pkgconfig"
cmake -S "$root/packaging/consumer" -B "$work" > /dev/null
cmake --build "$work" -j"$(nproc)" > /dev/null
for program in bus_consumer_cmake bus_consumer_pc robot_consumer_cmake robot_consumer_pc; do
  "$work/$program"
done
# The one-line build a robot programmer types.
cc "$root/packaging/consumer/robot_consumer.c" -o "$work/robot_program" $(pkg-config --cflags --libs pellar)
"$work/robot_program" | grep -q "pellar program ran"
# Installed programs run from the prefix too; the library's test programs are kept out of bin/.
"$prefix/bin/vantel" --version > /dev/null
test -x "$prefix/libexec/pellar/motor_pwm_test"
test ! -e "$prefix/bin/led_test"
test -f "$prefix/share/bash-completion/completions/vantel"
echo "install check passed"
