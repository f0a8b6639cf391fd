#!/bin/sh
# tamarind-usb with no adapter plugged in: "FT_Open failed" and exit status 1, no log.
. /cases/lib.sh
mkdir -p /tmp/srv && cd /tmp/srv
tamarind-usb 2>/tmp/stderr
echo "@@exit $?"
show stderr /tmp/stderr
files
