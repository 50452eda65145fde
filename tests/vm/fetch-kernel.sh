#!/usr/bin/env bash
# Puts Debian's current amd64 kernel package (the one linux-image-amd64 depends on) into DIR,
# with apt-get download; nothing is installed. Prints the .deb's path.
# Usage: fetch-kernel.sh DIR
set -euo pipefail
dir=${1:?usage: fetch-kernel.sh DIR}
mkdir -p "$dir"
cd "$dir"

package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }'
}

name=$(package || true)
if [ -z "$name" ] && [ "$(id -u)" -eq 0 ]; then
  # A fresh machine may have no package lists yet.
  apt-get update -qq
  name=$(package || true)
fi
if [ -z "$name" ]; then
  # No lists to ask (an ordinary user cannot fetch them): whatever kernel is already here.
  deb=$(ls -1 linux-image-[0-9]*-amd64_*.deb 2>/dev/null | sort -V | tail -n 1 || true)
  [ -n "$deb" ] || { echo "fetch-kernel: apt knows no linux-image-amd64 and $dir holds no kernel" >&2; exit 1; }
  echo "$dir/$deb"
  exit 0
fi

version=$(apt-cache show --no-all-versions "$name" | awk '$1 == "Version:" { print $2; exit }')
deb="${name}_${version//:/%3a}_amd64.deb"
if [ ! -s "$deb" ]; then
  # As root apt drops to its own user to download: it needs to write here.
  [ "$(id -u)" -ne 0 ] || chown _apt "$dir" 2>/dev/null || true
  apt-get download -q "$name=$version" >&2
  [ "$(id -u)" -ne 0 ] || chown root "$dir" 2>/dev/null || true
  chmod a+r "$deb"
  # Older kernels left here are of no more use.
  for old in linux-image-[0-9]*-amd64_*.deb; do
    [ "$old" = "$deb" ] || rm -f "$old"
  done
fi
echo "$dir/$deb"
