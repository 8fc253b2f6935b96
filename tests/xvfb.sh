# Sourced by the tests that need an X display: start_xvfb LOG [XVFB OPTIONS...] starts
# Xvfb on a display of its own and sets DISPLAY and xvfb_pid. Numbers start at 50: a
# program run without DISPLAY falls back to :0 (the framework does), and the unit tests
# running beside these ones must never reach a server that goes away under them.
start_xvfb() {
    local log="$1" n
    shift
    for n in $(seq 50 99); do
        [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" "$@" >"$log" 2>&1 &
        xvfb_pid=$!
        for _ in $(seq 1 100); do
            if xdpyinfo -display ":$n" >/dev/null 2>&1; then
                # Ours only if the lock names our server: two tests starting at once can
                # both find the number free, and the one whose server lost would
                # otherwise use the other's and lose it when that test ends.
                if [ "$(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null)" = "$xvfb_pid" ]; then
                    export DISPLAY=":$n"
                    return 0
                fi
                break
            fi
            kill -0 "$xvfb_pid" 2>/dev/null || break # another server took the number first
            sleep 0.1
        done
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
        xvfb_pid=""
    done
    return 1
}
