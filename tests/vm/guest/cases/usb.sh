#!/bin/sh
# tamarind-usb on QEMU's FTDI adapter with the production adapter library: it detaches
# the kernel's driver, serves what the host's stand-in asks until the host says "stop",
# and gives the adapter back to the driver when it ends.
. /cases/lib.sh
waitfile /dev/ttyUSB0 30 && echo "@@driver has it"
mkdir -p /tmp/srv && cd /tmp/srv
tamarind-usb 2>/tmp/stderr &
pid=$!
waitlog tamarind.log ready. 30 && echo "@@ready"
[ -e /dev/ttyUSB0 ] || echo "@@detached"
hear
files
dirs
stopserver $pid
waitfile /dev/ttyUSB0 30 && echo "@@given back"
show log tamarind.log
show stderr /tmp/stderr
