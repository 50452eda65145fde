#!/usr/bin/env bash
# Builds what the real-driver guest boots: Debian's own kernel (vmlinuz) and a small initramfs
# with busybox, the USB serial and gadget modules, glimtrace-cli and glimtrace-board-sim (the
# firmware of the USB gadget boards) with the libraries they need.
# Usage: make-image.sh OUT_DIR GLIMTRACE_CLI GLIMTRACE_BOARD_SIM
#
# The kernel package comes from GLIMTRACE_VM_CACHE if set, else /var/cache/glimtrace-vm (which
# scripts/install-deps.sh fills as root), else it is downloaded with apt-get into OUT_DIR/cache.
set -euo pipefail
usage="usage: make-image.sh OUT_DIR GLIMTRACE_CLI GLIMTRACE_BOARD_SIM"
out=${1:?$usage}
cli=${2:?$usage}
sim=${3:?$usage}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)

if [ -n "${GLIMTRACE_VM_CACHE:-}" ]; then
  deb=$("$here/fetch-kernel.sh" "$GLIMTRACE_VM_CACHE")
elif ls /var/cache/glimtrace-vm/linux-image-[0-9]*-amd64_*.deb >/dev/null 2>&1; then
  deb=$(ls -1 /var/cache/glimtrace-vm/linux-image-[0-9]*-amd64_*.deb | sort -V | tail -n 1)
else
  deb=$("$here/fetch-kernel.sh" "$out/cache")
fi

# The modules the guest loads, in the order they need each other. The 8250 UART drivers (ISA and
# PCI) are built into Debian's kernel.
modules=(
  drivers/usb/common/usb-common.ko
  drivers/usb/core/usbcore.ko
  drivers/usb/host/xhci-hcd.ko
  drivers/usb/host/xhci-pci.ko
  drivers/usb/serial/usbserial.ko
  drivers/usb/serial/ftdi_sio.ko
  fs/configfs/configfs.ko
  drivers/usb/gadget/udc/udc-core.ko
  drivers/usb/gadget/libcomposite.ko
  drivers/usb/gadget/function/u_serial.ko
  drivers/usb/gadget/function/usb_f_acm.ko
  drivers/usb/gadget/udc/dummy_hcd.ko
  drivers/usb/class/cdc-acm.ko
)

kernel="$out/kernel/$(basename "$deb" .deb)"
# A kernel unpacked with another list of modules is unpacked again.
if [ ! -e "$kernel/done" ] || [ "$(cat "$kernel/done")" != "${modules[*]}" ]; then
  rm -rf "$out/kernel"
  mkdir -p "$kernel"
  patterns=('./boot/vmlinuz-*')
  for m in "${modules[@]}"; do patterns+=("./lib/modules/*/kernel/$m"); done
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$kernel" --wildcards "${patterns[@]}"
  echo "${modules[*]}" >"$kernel/done"
fi
cp "$kernel"/boot/vmlinuz-* "$out/vmlinuz.new"
mv "$out/vmlinuz.new" "$out/vmlinuz"

root=$(mktemp -d "$out/root.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,tmp,lib/modules}
busybox=$(command -v busybox || true)
[ -n "$busybox" ] || busybox=/bin/busybox
[ -x "$busybox" ] || { echo "make-image: busybox is missing (install busybox-static)" >&2; exit 1; }
cp "$busybox" "$root/bin/busybox"
# Debug information only makes the image bigger and slower to unpack.
strip -o "$root/bin/glimtrace-cli" "$cli"
strip -o "$root/bin/glimtrace-board-sim" "$sim"
cp "$here/gadget" "$root/bin/gadget"
chmod 755 "$root/bin/gadget"
for m in "${modules[@]}"; do cp "$kernel"/lib/modules/*/kernel/"$m" "$root/lib/modules/"; done

# The libraries glimtrace-cli (and a dynamically linked busybox) need, at the paths they expect.
for bin in "$cli" "$sim" "$busybox"; do
  { ldd "$bin" 2>/dev/null || true; } | { grep -o '/[^ ]*' || true; } | while read -r lib; do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
done
# The loader is found by its absolute path; /lib64 is a link on Debian hosts.
[ -e "$root/lib64" ] || ln -s lib "$root/lib64"

cp "$here/init" "$root/init"
chmod 755 "$root/init"
(cd "$root" && find . -print0 | LC_ALL=C sort -z | cpio --quiet -o -0 -H newc --owner=0:0) |
  gzip -1 >"$out/initramfs.new"
mv "$out/initramfs.new" "$out/initramfs.cpio.gz"
