#!/bin/sh
# The port library on the emulated parallel port: the probe as the ordinary user
# tamarind (group lp), which reaches /dev/parport0 through ppdev, and as root, which
# uses the port instructions; then the library-form programs as that user (tamarind-nibble
# polls through ppdev; tamarind-control-only reads its inputs from the control register,
# which ppdev cannot give) until the host says "stop".
. /cases/lib.sh
ls -l /dev/parport0 | sed 's/^/@@device /'
su -s /bin/sh tamarind -c 'id; tamarind-portprobe a5' >/tmp/user 2>/tmp/user.err
echo "@@userexit $?"
show user /tmp/user
show user.err /tmp/user.err
tamarind-portprobe 3c >/tmp/root 2>/tmp/root.err
echo "@@rootexit $?"
show root /tmp/root
show root.err /tmp/root.err
mkdir -p /tmp/srv && chmod 777 /tmp/srv && cd /tmp/srv
su -s /bin/sh tamarind -c 'exec tamarind-nibble' 2>/tmp/nibble.err &
pid=$!
waitlog tamarind.log ready. 30 && echo "@@ready"
hear
stopserver $pid
show log tamarind.log
show nibble.err /tmp/nibble.err
mkdir -p /tmp/srv2 && chmod 777 /tmp/srv2 && cd /tmp/srv2
su -s /bin/sh tamarind -c 'exec tamarind-control-only' 2>/tmp/control.err &
pid=$!
waitlog tamarind.log ready. 30 && echo "@@ready"
sleep 1
stopserver $pid
show log2 tamarind.log
show control.err /tmp/control.err
