#!/bin/sh
# Runs a program on an Xvfb display of its own, through Qt's X platform plugin. The server picks
# a free display number itself (-displayfd), so runs in parallel never meet on one display.
# Listing a test program's cases needs no display.
case " $* " in *" --gtest_list_tests "*) exec "$@" ;; esac
if ! command -v Xvfb >/dev/null 2>&1; then
    echo "run_xvfb: Xvfb is not installed (scripts/setup installs it)" >&2
    exit 1
fi
dir=$(mktemp -d /tmp/kato-xvfb-XXXXXX)
trap 'kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null; rm -rf "$dir"' EXIT
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/display" \
    >"$dir/log" 2>&1 &
xpid=$!
read -r number <"$dir/display" || true
if [ -z "$number" ]; then
    echo "run_xvfb: Xvfb did not start" >&2
    cat "$dir/log" >&2
    exit 1
fi
# No session bus: Qt's accessibility bridge would otherwise try to reach or start one for this
# display and can wait on it indefinitely.
DISPLAY=":$number" QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/kato-no-bus \
    "$@"
status=$?
exit $status
