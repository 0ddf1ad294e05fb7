#!/usr/bin/env bash
# Installs the build and test dependencies that are missing, and nothing else.
# dpkg is asked first so that a second run is fast and needs no network.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost1.81-dev libssl-dev nlohmann-json3-dev zlib1g-dev libarchive-dev
  openssl bash shellcheck unzip binutils
  iptables iproute2 util-linux
  python3 python3-cryptography python3-yaml
  # the report's QR codes: the library it loads at run time, and the tools that read
  # the codes back in its tests
  libqrencode4 librsvg2-bin zbar-tools
  # the sandbox node of the step and end-to-end tests (tests/sandbox)
  debootstrap
  # the browser journeys (tests/browser)
  chromium nodejs
  # the administration modules (built with go, PAM through cgo)
  golang-go libpam0g-dev
  "$@"
)
# The browser journeys need npm for their lockfile install. A nodejs that carries its
# own npm conflicts with Debian's npm package, so that is asked for only when no npm
# command exists.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(npm)
fi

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
