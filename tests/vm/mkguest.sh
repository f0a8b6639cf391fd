#!/bin/sh
# Builds the test guest's initramfs (an uncompressed cpio archive) from an unpacked Debian
# kernel package, busybox, the modules the cases need with what they depend on, the given
# programs with the shared libraries ldd finds for them (each at its own path, so that
# the programs' run paths hold in the guest too) and the guest's scripts.
#   mkguest.sh KERNELTREE SCRIPTDIR OUTPUT PROGRAM...
# KERNELTREE holds the unpacked package and its vmlinux; without them nothing is built.
set -eu
kernel=$1 scripts=$2 out=$3
shift 3
if [ ! -f "$kernel/vmlinux" ]; then
    echo "No guest kernel in $kernel: the virtual-machine tests will be skipped (./dev vmtest fetches it)."
    exit 0
fi
modules=$(ls -d "$kernel"/lib/modules/* | head -1)
# Two builds of the same tree may make the guest at once (the packaging tests build
# everything): each works in a directory of its own and puts its archive in place whole.
root=$(mktemp -d "$out.XXXXXX")
index=$(mktemp)
trap 'rm -rf "$root" "$index" "$root.cpio"' EXIT
chmod 755 "$root"
mkdir -p "$root/bin" "$root/lib/modules" "$root/etc" "$root/cases" "$root/dev" "$root/proc" \
    "$root/sys" "$root/tmp" "$root/mnt"
cp "$(command -v busybox)" "$root/bin/busybox"
cp "$scripts/init" "$root/init"
cp "$scripts"/cases/*.sh "$root/cases/"
chmod 755 "$root/init" "$root"/cases/*.sh
# An ordinary user in the printer group, for the parallel port's device file.
printf 'root:x:0:0:root:/root:/bin/sh\ntamarind:x:1000:1000::/tmp:/bin/sh\n' >"$root/etc/passwd"
printf 'root:x:0:\nlp:x:7:tamarind\ntamarind:x:1000:\n' >"$root/etc/group"

# The modules, each after those it depends on (the depends= field of its .modinfo).
find "$modules/kernel" -name '*.ko' |
    awk '{ n = $0; sub(/.*\//, "", n); sub(/\.ko$/, "", n); gsub(/-/, "_", n); print n, $0 }' >"$index"
: >"$root/modules.list"
addmodule() {
    local f d
    grep -qx "$1" "$root/modules.list" && return 0
    f=$(awk -v n="$1" '$1 == n { print $2; exit }' "$index")
    [ -n "$f" ] || return 0 # built into the kernel
    for d in $(tr '\0' '\n' <"$f" | sed -n 's/^depends=//p' | tr , ' '); do
        addmodule "$(echo "$d" | tr - _)"
    done
    cp "$f" "$root/lib/modules/$1.ko"
    echo "$1" >>"$root/modules.list"
}
for m in $(cat "$scripts/modules"); do addmodule "$m"; done

# The programs and their libraries, the dynamic loader included.
for p in "$@"; do
    for f in "$p" $(ldd "$p" | sed -n 's/.*=> \(\/[^ ]*\).*/\1/p; s/^[[:space:]]*\(\/[^ ]*\) .*/\1/p'); do
        mkdir -p "$root$(dirname "$f")"
        cp -L "$f" "$root$f"
    done
    ln -s "$p" "$root/bin/$(basename "$p")"
done
(cd "$root" && find . | busybox cpio -o -H newc -R 0:0 2>/dev/null) >"$root.cpio"
mv "$root.cpio" "$out"

# Whether KVM gets a guest to its case here: probed once per build tree, as a boot with
# no case that must begin within 20 seconds; TCG otherwise.
accel=$(dirname "$out")/accel
if [ ! -f "$accel" ]; then
    choice=tcg
    if [ -r /dev/kvm ] && [ -w /dev/kvm ] && [ -f "$kernel/vmlinux" ] &&
        timeout 20 qemu-system-x86_64 -accel kvm -m 256 -display none -no-reboot -nic none \
            -monitor none -serial stdio -parallel null -kernel "$kernel/vmlinux" -initrd "$out" \
            -append "console=ttyS0 quiet panic=-1 tamarind.case=probe" </dev/null 2>/dev/null |
        grep -q '@@begin'; then
        choice=kvm
    fi
    echo $choice >"$accel.$$"
    mv "$accel.$$" "$accel"
fi
