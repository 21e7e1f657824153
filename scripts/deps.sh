#!/usr/bin/env bash
# Installs the Debian packages the build needs, once; quiet and quick when all are there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  juce-modules-source
  libgtest-dev libgmock-dev libbenchmark-dev
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev libminizip-dev
  libmimalloc-dev libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev
  libxcursor-dev libxext-dev libxcomposite-dev libxtst-dev libxfixes-dev libgl-dev
  xvfb xauth fonts-dejavu-core
  unzip zip pigz
  # zipdetails, which shows the Zip64 fields of an archive's headers to the large archive test
  perl
  # SHA-256 of every piece of evidence; the command-line tool is the benchmarks' reference
  libssl-dev openssl
  # the sources localedef builds the tests' comma-decimal locale from
  locales
  # setfacl and getfacl, which set and read the ACL a replaced file keeps
  acl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages need root: run as root or install them with apt-get." >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
