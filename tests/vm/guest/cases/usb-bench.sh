#!/bin/sh
# The USB figures of tamarind-vm-bench, on QEMU's FTDI adapter: rounds of the bare
# libftdi1 program's idle polls, tamarind-usb's idle wait, its session for the host's
# stand-in (until the host says "done"), and the bare program's copy of the same bytes.
# The host's first line is "ROUNDS SIZE WRITECHUNK READCHUNK IDLESECONDS".
. /cases/lib.sh
# The kernel has found the adapter: the server's open looks for it once.
waitfile /dev/ttyUSB0 30
mkdir -p /tmp/srv && cd /tmp/srv
hear
set -- $heard
rounds=$1 size=$2 writechunk=$3 readchunk=$4 idle=$5
round=0
while [ $round -lt "$rounds" ]; do
    tamarind-bareftdi idle &
    pid=$!
    sleep 1
    idlecost $pid "$idle"
    kill $pid
    wait $pid

    tamarind-usb 2>/tmp/stderr &
    pid=$!
    waitlog tamarind.log ready. 30 && echo "@@ready"
    sleep 1
    idlecost $pid "$idle"
    echo "@@serve"
    hear
    stopserver $pid
    show stderr /tmp/stderr
    rm -f tamarind.log ./*

    tamarind-bareftdi copy "$size" "$writechunk" "$readchunk"
    echo "@@bare exit $?"
    round=$((round + 1))
done
