#!/usr/bin/env bash
# Installs what building and testing need, on a Debian machine, as root.
set -euo pipefail

packages=(cmake g++ make pkg-config libbson-dev googletest libgtest-dev nodejs
  mosquitto libmosquitto-dev libzmq3-dev)
packages+=(clang libclang-rt-14-dev) # libFuzzer and the sanitizers for scripts/fuzz.sh
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi
