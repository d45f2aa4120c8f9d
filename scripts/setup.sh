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
packages+=(cyclonedds-dev cyclonedds-tools) # Cyclone DDS and its idlc, a brokerless peer of the benchmark (left out when missing)
packages+=(strace) # bench.dds_loopback: where the Cyclone DDS peer sends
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
# Offline first and bounded: a robot without a network must not sit for minutes in npm's
# retries, and goes on with the packages it already has. PELLAR_BRIDGE_DIR: another bridge.
bridge=${PELLAR_BRIDGE_DIR:-"$(cd "$(dirname "$0")/.." && pwd)/bridge"}
npm_limit=60
stamp="$bridge/node_modules/.lock-sha256"
want=$(sha256sum "$bridge/package-lock.json" | cut -d' ' -f1)
if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
  # npm ci empties node_modules before it fetches; with packages there, install keeps them.
  mode=ci
  if [ -d "$bridge/node_modules" ]; then mode=install; fi
  echo "Installing the bridge's npm packages (npm $mode, from npm's cache first; at most ${npm_limit} s)"
  if (cd "$bridge" && timeout "$npm_limit" npm "$mode" --prefer-offline --no-audit --no-fund --loglevel=error \
    --fetch-retries=0 --fetch-timeout=15000); then
    echo "$want" > "$stamp"
  elif (cd "$bridge" && npm ls --offline > /dev/null 2>&1); then
    echo "npm could not fetch (no network?); going on with the packages already in $bridge/node_modules" >&2
  else
    echo "The bridge's npm packages are missing and npm could not fetch them (no network?): connect once and run" \
      "bash scripts/setup.sh, or copy bridge/node_modules from a machine that has them" >&2
    exit 1
  fi
fi
