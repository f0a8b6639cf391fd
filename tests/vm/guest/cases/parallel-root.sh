#!/bin/sh
# A -direct parallel program started as root gives root up once its ports are granted:
# first with --user tamarind, then as through sudo (SUDO_UID and SUDO_GID, no --user).
# Each run reports the server's ids once its log says "ready." and again when the host
# says "stop" (the host counts the port's reads in QEMU's trace in between), then its
# exit status, the owner of its log and the log itself.
. /cases/lib.sh

# serve TAG DIR ARGUMENT...: one run in DIR with the tags TAG.uid, TAG.gid, TAG.owner,
# TAG.log and TAG.err; "@@ready" once its log says so, "@@exit N" at its end.
serve() {
    tag=$1
    mkdir -p "$2" && chmod 777 "$2" && cd "$2"
    shift 2
    "$@" 2>/tmp/$tag.err &
    pid=$!
    waitlog tamarind.log ready. 30 && echo "@@ready"
    ids $tag $pid
    hear
    ids $tag $pid
    stopserver $pid
    stat -c "@@$tag.owner %u %g" tamarind.log
    show $tag.log tamarind.log
    show $tag.err /tmp/$tag.err
}

# ids TAG PID: the real, effective, saved and file-system uid and gid of PID.
ids() {
    set -- $1 $(grep '^Uid:' /proc/$2/status) $(grep '^Gid:' /proc/$2/status)
    echo "@@$1.uid $3 $4 $5 $6"
    echo "@@$1.gid $8 $9 ${10} ${11}"
}

serve user /tmp/srv tamarind-control-only-direct --user tamarind
serve sudo /tmp/srv2 env SUDO_UID=1000 SUDO_GID=1000 tamarind-control-only-direct
