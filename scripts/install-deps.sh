#!/usr/bin/env bash
# Installs the build and test dependencies that are missing, and nothing else.
# dpkg is asked first so that a second run is fast and needs no network.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost1.81-dev libssl-dev nlohmann-json3-dev libarchive-dev
  openssl bash shellcheck
  iptables iproute2 util-linux
  python3 python3-cryptography python3-yaml
  golang-go libpam0g-dev
  "$@"
)

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
else
  sudo_cmd=()
fi
# A fresh machine has stale package lists: refresh them before installing.
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
