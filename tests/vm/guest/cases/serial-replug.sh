#!/bin/sh
# tamarind-serial on the kernel's serial device of QEMU's FTDI adapter (ttyUSB0, the
# ftdi_sio driver): the host pulls the adapter out ("pulled") and plugs it back in
# ("plugged"); the line comes back under the same name with the same driver, the server
# says so and serves it again until the host says "stop".
. /cases/lib.sh
waitfile /dev/ttyUSB0 30 && echo "@@driver has it"
mkdir -p /tmp/srv && cd /tmp/srv
tamarind-serial -d /dev/ttyUSB0 2>/tmp/stderr &
pid=$!
waitlog tamarind.log ready. 30 && echo "@@ready"
hear
n=300
while [ -e /dev/ttyUSB0 ] && [ $n -gt 0 ]; do
    sleep 0.1
    n=$((n - 1))
done
[ -e /dev/ttyUSB0 ] || echo "@@gone"
hear
waitlog tamarind.log "Serial line back." 60 && echo "@@back"
hear
stopserver $pid
show log tamarind.log
show stderr /tmp/stderr
