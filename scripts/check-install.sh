#!/usr/bin/env bash
# Installs a build into a temporary prefix and builds small programs against the installed
# libraries through find_package and pkg-config, then runs the bus one.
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
for unit in vanteld torbank pellar-estop; do
  test -f "$prefix/lib/systemd/system/$unit.service"
done
# The bridge runs from its installed packages and finds the add-on installed beside it.
if [ -e "$prefix/bin/vantel-bridge" ]; then
  "$prefix/bin/vantel-bridge" --help > /dev/null
  bridge_src=$(dirname "$(readlink -f "$prefix/bin/vantel-bridge")")/../src
  node -e "require.resolve('node_vantel', { paths: [process.argv[1]] })" "$bridge_src"
fi
export CMAKE_PREFIX_PATH="$prefix"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig:$prefix/lib/$(gcc -print-multiarch)/pkgconfig"
cmake -S "$root/packaging/consumer" -B "$work" > /dev/null
cmake --build "$work" -j"$(nproc)" > /dev/null
LD_LIBRARY_PATH="$prefix/lib:$prefix/lib/$(gcc -print-multiarch)" "$work/bus_consumer_cmake"
LD_LIBRARY_PATH="$prefix/lib:$prefix/lib/$(gcc -print-multiarch)" "$work/bus_consumer_pc"
LD_LIBRARY_PATH="$prefix/lib:$prefix/lib/$(gcc -print-multiarch)" "$work/robot_consumer_cmake"
LD_LIBRARY_PATH="$prefix/lib:$prefix/lib/$(gcc -print-multiarch)" "$work/robot_consumer_pc"
echo "install check passed"
