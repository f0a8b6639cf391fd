#!/bin/sh
# tamarind-usb idle on QEMU's FTDI adapter with the production adapter library: what it
# costs over ten seconds in which no request comes, then the host says "stop".
. /cases/lib.sh
# The kernel has found the adapter: the server's open looks for it once.
waitfile /dev/ttyUSB0 30
mkdir -p /tmp/srv && cd /tmp/srv
tamarind-usb 2>/tmp/stderr &
pid=$!
waitlog tamarind.log ready. 30 && echo "@@ready"
sleep 1
idlecost $pid 10
hear
stopserver $pid
show log tamarind.log
show stderr /tmp/stderr
