# Helpers of the case scripts (sourced). A case says what the host test needs to know in
# lines that begin with "@@" and a tag; the host's lines come on standard input.

# waitlog FILE TEXT SECONDS: waits until FILE holds a line with TEXT; 1 when it does not.
waitlog() {
    n=$(($3 * 10))
    while [ $n -gt 0 ]; do
        grep -q -F -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
        n=$((n - 1))
    done
    return 1
}

# show TAG FILE: each line of FILE for the host, as "@@TAG line".
show() {
    [ -f "$2" ] && sed "s/^/@@$1 /" "$2"
    return 0
}

# hear: waits for the host's next line and leaves it in $heard.
hear() {
    read -r heard
}

# stopserver PID: SIGTERM, then the exit status as "@@exit N".
stopserver() {
    kill -TERM "$1"
    wait "$1"
    echo "@@exit $?"
}

# waitfile PATH SECONDS: waits until PATH exists; 1 when it does not.
waitfile() {
    n=$(($2 * 10))
    while [ $n -gt 0 ]; do
        [ -e "$1" ] && return 0
        sleep 0.1
        n=$((n - 1))
    done
    return 1
}

# files: each file of the working directory for the host, as "@@file SIZE NAME".
files() {
    for f in *; do
        [ -f "$f" ] && echo "@@file $(wc -c <"$f") $f"
    done
    return 0
}

# dirs: each directory of the working directory for the host, as "@@dir NAME".
dirs() {
    for f in *; do
        [ -d "$f" ] && echo "@@dir $f"
    done
    return 0
}

# idlecost PID SECONDS: what the process PID costs over the next SECONDS, all its threads
# together, for the host as "@@idle WAKEUPS CPUMICROSECONDS SECONDS": the times its
# threads went to sleep of their own accord (each ends in a wake-up), the processor time
# its threads used, and the seconds that passed by the guest's clock.
idlecost() {
    set -- "$1" "$2" "$(taskcost "$1")" "$(cut -d' ' -f1 /proc/uptime)"
    sleep "$2"
    after=$(taskcost "$1")
    now=$(cut -d' ' -f1 /proc/uptime)
    echo "@@idle $((${after% *} - ${3% *})) $(((${after#* } - ${3#* }) / 1000))" \
        "$(echo "$now $4" | awk '{ printf "%.2f", $1 - $2 }')"
}

# taskcost PID: the voluntary switches and the processor nanoseconds of the threads of
# PID, summed, as "SWITCHES NANOSECONDS".
taskcost() {
    switches=0 ns=0
    for t in /proc/"$1"/task/*; do
        v=$(sed -n 's/^voluntary_ctxt_switches:[[:space:]]*//p' "$t/status" 2>/dev/null)
        c=$(cut -d' ' -f1 "$t/schedstat" 2>/dev/null)
        switches=$((switches + ${v:-0}))
        ns=$((ns + ${c:-0}))
    done
    echo "$switches $ns"
}
