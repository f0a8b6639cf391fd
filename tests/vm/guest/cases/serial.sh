#!/bin/sh
# tamarind-serial on the emulated 16550 (the guest's ttyS1), serving what the host's
# stand-in asks until the host says "stop"; the line's settings as the server made them.
. /cases/lib.sh
mkdir -p /tmp/srv && cd /tmp/srv
tamarind-serial -d /dev/ttyS1 2>/tmp/stderr &
pid=$!
waitlog tamarind.log ready. 30 && echo "@@ready"
stty -F /dev/ttyS1 -a >/tmp/stty
show stty /tmp/stty
hear
files
dirs
stopserver $pid
show log tamarind.log
show stderr /tmp/stderr
