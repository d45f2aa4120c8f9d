#!/usr/bin/env bash
# Installs what building and testing need, on a Debian machine, as root.
set -euo pipefail

packages=(cmake g++ make pkg-config libbson-dev googletest libgtest-dev nodejs
  mosquitto mosquitto-clients libmosquitto-dev libzmq3-dev libcli11-dev procps)
packages+=(libyaml-cpp-dev openssl) # vantel-mqtt's settings and pellar-sim's world files; certificates for its TLS test
packages+=(clang libclang-rt-14-dev) # libFuzzer and the sanitizers for scripts/fuzz.sh
packages+=(chromium) # the browser the bridge's dashboard test drives
packages+=(alsa-utils) # aplay, which sounds torbank's low-battery alarm
packages+=(clang-format) # scripts/format.sh
packages+=(nats-server libnats-dev) # NATS, a peer of the benchmark (left out of it when missing)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

# The bridge's npm packages, from its lock file, again whenever the lock file changes.
bridge="$(cd "$(dirname "$0")/.." && pwd)/bridge"
stamp="$bridge/node_modules/.lock-sha256"
want=$(sha256sum "$bridge/package-lock.json" | cut -d' ' -f1)
if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
  echo "Installing the bridge's npm packages"
  (cd "$bridge" && npm ci --no-audit --no-fund --loglevel=error)
  echo "$want" > "$stamp"
fi
