#!/bin/sh
# A -direct parallel program as root gets its ports, polls the port while idle (the host
# counts the reads in QEMU's trace) and ends on SIGTERM, its log saying "ready." and
# "Terminated.".
. /cases/lib.sh
mkdir -p /tmp/srv && cd /tmp/srv
tamarind-control-only-direct 2>/tmp/stderr &
pid=$!
echo "@@started"
hear
stopserver $pid
show log tamarind.log
show stderr /tmp/stderr
