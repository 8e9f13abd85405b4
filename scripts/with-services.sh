#!/usr/bin/env bash
# Runs one command with private test services started for it, then stops them.
#
#   with-services.sh x11,wm,pulse,dbus -- command args...
#
#   x11    a virtual X display (Xvfb, 1920x1080x24) exported as DISPLAY
#   wm     a window manager on that display (openbox), for window lists and titles; implies x11
#   pulse  a PulseAudio daemon with a null sink "test_sink" as default, reached over PULSE_SERVER
#   dbus   a private session bus with an unlocked gnome-keyring (Secret Service)
#   tray   a system tray (trayer) that embeds XEmbed tray icons; implies wm
#   sni    a StatusNotifierWatcher with a registered host (python3-dbusmock), so Qt tray icons
#          speak StatusNotifierItem; implies dbus
#   clipboard  a clipboard keeper (xclipboard) that takes over the CLIPBOARD selection whenever a
#          program sets it, so copied text stays readable (xclip -o -selection clipboard) after its
#          owner exits, as a desktop's clipboard manager keeps it; implies x11
#   a11y   the accessibility bus (at-spi-bus-launcher, its registry) switched on, as a desktop with
#          a screen reader running has it: Qt programs then serve their objects over AT-SPI;
#          implies dbus
#   logind a stand-in system bus, exported as DBUS_SYSTEM_BUS_ADDRESS, with a login manager on it
#          (python3-dbusmock's logind template): tests emit its signals (PrepareForSleep) through
#          the mock's org.freedesktop.DBus.Mock.EmitSignal
#   notify a notification daemon (python3-dbusmock) with the capabilities "body actions"; its
#          calls are logged to $ORVEL_SERVICES_DIR/notify.log; implies dbus
#
# Everything lives in a fresh temporary folder and listens on private sockets only.
set -euo pipefail

services="${1:-}"
shift || true
[ "${1:-}" = "--" ] && shift

ORVEL_SERVICES_DIR="$(mktemp -d -t orvel-services.XXXXXX)"
export ORVEL_SERVICES_DIR
# Debug builds started on a fresh home go straight to the tray (the first-run tests unset this);
# other builds read only their settings, which the tests write.
export ORVEL_SKIP_ONBOARDING=1
pids=()
logs=()  # each service's log, beside its pid

cleanup() {
  local status=$?
  # A service that died under a failing command is the likeliest cause: show why before its
  # folder goes.
  if [ "$status" -ne 0 ]; then
    for i in "${!pids[@]}"; do
      kill -0 "${pids[$i]}" 2>/dev/null && continue
      echo "with-services: $(basename "${logs[$i]}" .log) exited during the run; its log ends:" >&2
      tail -n 40 "${logs[$i]}" >&2 || true
    done
  fi
  for ((i=${#pids[@]}-1; i>=0; i--)); do
    kill "${pids[$i]}" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -rf "$ORVEL_SERVICES_DIR"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

has() { [[ ",$services," == *",$1,"* ]]; }
has tray && services="$services,wm"
has clipboard && services="$services,x11"
has wm && services="$services,x11"
has sni && services="$services,dbus"
has notify && services="$services,dbus"
has a11y && services="$services,dbus"

wait_for() {  # wait_for <seconds> <command...>
  local limit=$(( $1 * 20 )); shift
  for _ in $(seq "$limit"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  return 1
}

export XDG_RUNTIME_DIR="$ORVEL_SERVICES_DIR/runtime"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"

if has x11; then
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset +extension RANDR \
    3>"$ORVEL_SERVICES_DIR/display" >"$ORVEL_SERVICES_DIR/xvfb.log" 2>&1 &
  pids+=($!); logs+=("$ORVEL_SERVICES_DIR/xvfb.log")
  wait_for 10 test -s "$ORVEL_SERVICES_DIR/display" || { echo "Xvfb did not start" >&2; cat "$ORVEL_SERVICES_DIR/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(tr -d '\n' < "$ORVEL_SERVICES_DIR/display")"
  wait_for 10 xdpyinfo || { echo "display $DISPLAY not reachable" >&2; exit 1; }
fi

if has wm; then
  openbox --sm-disable >"$ORVEL_SERVICES_DIR/openbox.log" 2>&1 &
  pids+=($!); logs+=("$ORVEL_SERVICES_DIR/openbox.log")
  # openbox announces itself through _NET_SUPPORTING_WM_CHECK once it manages the screen
  wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' \
    || { echo "window manager did not start" >&2; cat "$ORVEL_SERVICES_DIR/openbox.log" >&2; exit 1; }
fi

if has clipboard; then
  # Iconic and off the screen: its window stays out of screenshots and captures.
  xclipboard -iconic -geometry +4000+4000 >"$ORVEL_SERVICES_DIR/xclipboard.log" 2>&1 &
  pids+=($!); logs+=("$ORVEL_SERVICES_DIR/xclipboard.log")
  # it owns the CLIPBOARD selection from the start, so asking for its targets succeeds
  wait_for 10 xclip -o -selection clipboard -t TARGETS \
    || { echo "xclipboard did not start" >&2; cat "$ORVEL_SERVICES_DIR/xclipboard.log" >&2; exit 1; }
fi

if has pulse; then
  mkdir -p "$ORVEL_SERVICES_DIR/pulse"
  export PULSE_RUNTIME_PATH="$ORVEL_SERVICES_DIR/pulse"
  export PULSE_STATE_PATH="$ORVEL_SERVICES_DIR/pulse"
  export PULSE_SERVER="unix:$ORVEL_SERVICES_DIR/pulse/native"
  # No shared memory with its clients: under heavy load the daemon's accounting of imported
  # blocks can fail an assertion and abort it (memblock_replace_import), taking every later test
  # of the area with it. The socket carries the same sound.
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=stderr --disable-shm=yes \
    --load="module-native-protocol-unix socket=$ORVEL_SERVICES_DIR/pulse/native auth-anonymous=1" \
    --load="module-null-sink sink_name=test_sink rate=48000 channels=2" \
    >"$ORVEL_SERVICES_DIR/pulse.log" 2>&1 &
  pids+=($!); logs+=("$ORVEL_SERVICES_DIR/pulse.log")
  wait_for 10 pactl info || { echo "PulseAudio did not start" >&2; cat "$ORVEL_SERVICES_DIR/pulse.log" >&2; exit 1; }
  pactl set-default-sink test_sink
  pactl set-default-source test_sink.monitor
fi

if has dbus; then
  export XDG_DATA_HOME="${XDG_DATA_HOME:-$ORVEL_SERVICES_DIR/data}"
  mkdir -p "$XDG_DATA_HOME"
  bus="unix:path=$ORVEL_SERVICES_DIR/bus"
  dbus-daemon --session --nofork --nopidfile --address="$bus" >"$ORVEL_SERVICES_DIR/dbus.log" 2>&1 &
  pids+=($!); logs+=("$ORVEL_SERVICES_DIR/dbus.log")
  export DBUS_SESSION_BUS_ADDRESS="$bus"
  wait_for 10 test -S "$ORVEL_SERVICES_DIR/bus" || { echo "D-Bus did not start" >&2; exit 1; }
  printf 'orvel-test' | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$ORVEL_SERVICES_DIR/keyring.log" 2>&1 &
  pids+=($!); logs+=("$ORVEL_SERVICES_DIR/keyring.log")
  wait_for 10 sh -c 'dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.ListNames | grep -q org.freedesktop.secrets' \
    || { echo "gnome-keyring did not start" >&2; cat "$ORVEL_SERVICES_DIR/keyring.log" >&2; exit 1; }
fi

# python3-dbusmock lives in Debian's own interpreter, whatever python3 comes first on PATH.
dbusmock() { /usr/bin/python3 -m dbusmock "$@"; }
bus_has() { dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.ListNames | grep -q "\"$1\""; }

if has tray; then
  trayer --edge bottom --align right --widthtype pixel --width 200 --height 32 --transparent false \
    --tint 0x303030 --expand false --SetDockType true >"$ORVEL_SERVICES_DIR/trayer.log" 2>&1 &
  pids+=($!); logs+=("$ORVEL_SERVICES_DIR/trayer.log")
  # the tray owns the selection _NET_SYSTEM_TRAY_S<screen> once it can embed icons
  wait_for 10 sh -c 'xdotool search --class trayer >/dev/null' \
    || { echo "trayer did not start" >&2; cat "$ORVEL_SERVICES_DIR/trayer.log" >&2; exit 1; }
fi

if has sni; then
  dbusmock --template "$(dirname "$0")/dbusmock/status_notifier_watcher.py" \
    >"$ORVEL_SERVICES_DIR/sni.log" 2>&1 &
  pids+=($!); logs+=("$ORVEL_SERVICES_DIR/sni.log")
  wait_for 10 bus_has org.kde.StatusNotifierWatcher \
    || { echo "StatusNotifierWatcher did not start" >&2; cat "$ORVEL_SERVICES_DIR/sni.log" >&2; exit 1; }
fi

if has a11y; then
  launcher=/usr/libexec/at-spi-bus-launcher
  [ -x "$launcher" ] || launcher=/usr/lib/at-spi2-core/at-spi-bus-launcher
  "$launcher" --launch-immediately >"$ORVEL_SERVICES_DIR/a11y.log" 2>&1 &
  pids+=($!); logs+=("$ORVEL_SERVICES_DIR/a11y.log")
  wait_for 10 bus_has org.a11y.Bus \
    || { echo "the accessibility bus did not start" >&2; cat "$ORVEL_SERVICES_DIR/a11y.log" >&2; exit 1; }
  # "Assistive technology is on": toolkits that ask the bus (Qt does) serve their objects.
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null
fi

if has logind; then
  sysbus="unix:path=$ORVEL_SERVICES_DIR/system_bus"
  dbus-daemon --session --nofork --nopidfile --address="$sysbus" >"$ORVEL_SERVICES_DIR/system_bus.log" 2>&1 &
  pids+=($!); logs+=("$ORVEL_SERVICES_DIR/system_bus.log")
  export DBUS_SYSTEM_BUS_ADDRESS="$sysbus"
  wait_for 10 test -S "$ORVEL_SERVICES_DIR/system_bus" || { echo "the system bus stand-in did not start" >&2; exit 1; }
  dbusmock --template logind >"$ORVEL_SERVICES_DIR/logind.log" 2>&1 &
  pids+=($!); logs+=("$ORVEL_SERVICES_DIR/logind.log")
  wait_for 10 sh -c 'dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.ListNames | grep -q "\"org.freedesktop.login1\""' \
    || { echo "the login manager did not start" >&2; cat "$ORVEL_SERVICES_DIR/logind.log" >&2; exit 1; }
fi

if has notify; then
  dbusmock --template notification_daemon -p '{"capabilities": "body actions"}' \
    >"$ORVEL_SERVICES_DIR/notify.log" 2>&1 &
  pids+=($!); logs+=("$ORVEL_SERVICES_DIR/notify.log")
  wait_for 10 bus_has org.freedesktop.Notifications \
    || { echo "notification daemon did not start" >&2; cat "$ORVEL_SERVICES_DIR/notify.log" >&2; exit 1; }
fi

"$@"
