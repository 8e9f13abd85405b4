#!/usr/bin/env bash
# Writes PNGs of one area's windows under a virtual X display, for a person to look at.
#
#   scripts/screenshots.sh <area> [output folder]
#
# Areas: panel (the tray panel in each state, light and dark, and the hidden-icon notice);
#        library (the "My Recordings" window: empty signed in and out, several days, hover, delete dialog,
#                 every upload status, hosted-only rows, the connect banner, broken files);
#        shell (the tray icon in each state inside a real tray, and its menu; the diagnostics
#               export's save dialog and failure warning, light and dark);
#        overlays (the windows around a recording, grabbed from outside the program);
#        notices (each recording toast, the window-closed banner, the HUD in its states with a
#        drawing flyout open, an area pick), grabbed from the X screen without a compositor;
#        notices-composited (the same under a compositing manager: see-through fills and shadows);
#        upload (the panel's upload progress cards: preparing with Cancel, 42%, ready to share,
#        waiting uploads; light and dark; and the panel with an upload under way);
#        settings (the settings window: every page, the account and invite states, the folder
#        popover, the shortcut recorder; light and dark);
#        edit (the editor's layout lane, layout panel with its "All layouts" popover and the layout
#        miniatures, light and dark);
#        zoom (the zoom lane with its bars and menus, the zoom inspector and the target picker,
#        light and dark);
#        editor (the editor window: fresh, edited, sidebar layout and background, the audio and
#        cursor rows, both close dialogs, the apply overlay working, done and failed, the GIF
#        capsules and a toast; light and dark);
#        stage (the background panel: gradient tab linear and mesh, the colour dialog, the image
#        tab empty, with uploads, tiled, with an import error, with built-in images downloaded from
#        a media host on 127.0.0.1, and with that host failing);
#        camera (the background grid in its states, the corner picker, the live bubble window
#                starting, live, hovered and failed, the effects on a drawn portrait);
#        onboarding (the first-run window: each step and its states, light and dark);
#        teleprompter (the floating panel: editing, preview, reading, paused, the size dropdown,
#        both speed menus, the writer's states and its replace question; light and dark);
#        desktop (the running program with its panel, Settings and My Recordings open, the whole
#                 screen before and after the desktop switches from light to dark and back).
set -euo pipefail
cd "$(dirname "$0")/.."
area="${1:-}"
[ -n "$area" ] || { echo "usage: $0 <area> [output folder]" >&2; exit 2; }
out="$(realpath -m "${2:-build/screenshots/$area}")"
mkdir -p "$out"

# Builds the area's screenshot program when missing, and gives the run a private home so the shots
# start from default settings and leave the user's alone.
prepare() {
  [ -x "build/tests/$1" ] || ORVEL_JOBS="${ORVEL_JOBS:-3}" scripts/build.sh
  prepare_home
}
# The usual run: the area's screenshot program on a plain backdrop under the given services.
shoot() {
  prepare "$1"
  export QT_QPA_PLATFORM=xcb
  scripts/with-services.sh "$2" -- bash -c '
    set -euo pipefail
    xsetroot -solid "#3b4a6b" || true
    "build/tests/$1" "$2"
  ' _ "$1" "$out"
}
prepare_home() {
  scratch="$(mktemp -d -t orvel-shots.XXXXXX)"
  trap 'rm -rf "$scratch"' EXIT
  export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
    XDG_CACHE_HOME="$scratch/cache" XDG_VIDEOS_DIR="$scratch/videos"
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_VIDEOS_DIR"
}

case "$area" in
  panel)
    prepare panel_screenshots
    export ORVEL_SYNTHETIC_CAMERA="testsrc2=size=1280x720:rate=30,realtime"
    export QT_QPA_PLATFORM=xcb
    scripts/with-services.sh wm,pulse,tray -- bash -c '
      set -euo pipefail
      # A tone into the default sink, whose monitor is the default microphone: the level moves.
      ffmpeg -v error -y -f lavfi -i "sine=frequency=330:duration=300" -af "volume=6dB,tremolo=f=2:d=0.7" \
        -ac 2 -ar 48000 "$ORVEL_SERVICES_DIR/tone.wav"
      paplay --device=test_sink --latency-msec=20 "$ORVEL_SERVICES_DIR/tone.wav" &
      # Windows to pick from.
      xclock -geometry 300x300+200+200 -title "Clock" >/dev/null 2>&1 &
      xlogo -geometry 400x300+600+300 >/dev/null 2>&1 &
      xsetroot -solid "#3b4a6b"
      # Rounded, translucent windows look as they do on a desktop with a compositor.
      xcompmgr -n >/dev/null 2>&1 &
      build/tests/panel_screenshots "$1"
      kill $(jobs -p) 2>/dev/null || true
    ' _ "$out"
    ;;
  settings)
    export LANG=en_US.UTF-8
    shoot settings_screenshots wm
    ;;
  library)
    export LANG=en_US.UTF-8
    shoot library_screenshots wm,dbus
    ;;
  shell)
    shoot shell_screenshots tray,dbus,pulse
    ;;
  overlays)
    shoot overlays_screenshots wm
    ;;
  notices|notices-composited)
    prepare notices_screenshots
    export QT_QPA_PLATFORM=xcb
    scripts/with-services.sh wm -- bash -c '
      set -euo pipefail
      xsetroot -solid "#3b4a6b"
      xlogo -geometry 500x400+300+200 >/dev/null 2>&1 &
      if [ "$2" = notices-composited ]; then
        xcompmgr -n >/dev/null 2>&1 &
      fi
      sleep 0.5
      build/tests/notices_screenshots "$1"
      kill $(jobs -p) 2>/dev/null || true
    ' _ "$out" "$area"
    ;;
  upload)
    prepare upload_screenshots
    export QT_QPA_PLATFORM=xcb
    scripts/with-services.sh wm,pulse -- bash -c '
      set -euo pipefail
      xsetroot -solid "#3b4a6b"
      # Rounded, translucent windows look as they do on a desktop with a compositor.
      xcompmgr -n >/dev/null 2>&1 &
      build/tests/upload_screenshots "$1"
      kill $(jobs -p) 2>/dev/null || true
    ' _ "$out"
    ;;
  edit)
    shoot edit_screenshots wm
    ;;
  zoom)
    shoot zoom_screenshots wm
    ;;
  camera)
    export LANG=en_US.UTF-8
    export ORVEL_SYNTHETIC_CAMERA="testsrc2=size=1280x720:rate=30,realtime"
    prepare camera_screenshots
    export QT_QPA_PLATFORM=xcb
    scripts/with-services.sh wm -- bash -c '
      set -euo pipefail
      xsetroot -solid "#3b4a6b"
      # The bubble window casts its shadow as it does on a desktop with a compositor.
      xcompmgr -n >/dev/null 2>&1 &
      build/tests/camera_screenshots "$1"
      kill $(jobs -p) 2>/dev/null || true
    ' _ "$out"
    ;;
  stage)
    shoot stage_screenshots wm
    ;;
  onboarding)
    export LANG=en_US.UTF-8
    shoot onboarding_screenshots wm,dbus
    ;;
  teleprompter)
    export LANG=en_US.UTF-8 ORVEL_SOURCE_DIR="$PWD"
    shoot teleprompter_screenshots wm
    ;;
  timeline)
    export LANG=en_US.UTF-8
    shoot timeline_screenshots wm,dbus
    ;;
  editor)
    prepare editor_screenshots
    # Connect finds no browser (the tests' stand-in), so the shots show its error.
    export QT_QPA_PLATFORM=xcb PATH="$PWD/tests/servers:$PATH" ORVEL_TEST_BROWSER=none
    scripts/with-services.sh wm -- bash -c '
      set -euo pipefail
      xsetroot -solid "#3b4a6b" || true
      # A frame of a test recording for the preview.
      ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=1" -frames:v 1 "$ORVEL_SERVICES_DIR/frame.png"
      # The recording the timeline reads its filmstrip from, as long as the window says (42.5 s).
      ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x360:rate=10:duration=42.5" -c:v libx264 -preset ultrafast \
        -g 20 -pix_fmt yuv420p "$ORVEL_SERVICES_DIR/recording.mp4"
      build/tests/editor_screenshots "$1" "$ORVEL_SERVICES_DIR/frame.png" "$ORVEL_SERVICES_DIR/recording.mp4"
    ' _ "$out"
    ;;
  desktop)
    [ -x build/bin/Tavimo ] || ORVEL_JOBS="${ORVEL_JOBS:-3}" scripts/build.sh
    prepare_home
    # Past the first run: the program's switch for it works in debug builds only.
    mkdir -p "$XDG_CONFIG_HOME/com.tavimo.orvel"
    echo '{"hasCompletedOnboarding": true}' >"$XDG_CONFIG_HOME/com.tavimo.orvel/defaults.json"
    export QT_QPA_PLATFORM=xcb ORVEL_SYNTHETIC_CAMERA="testsrc2=size=1280x720:rate=30,realtime"
    scripts/with-services.sh tray,dbus,pulse -- bash -c '
      set -euo pipefail
      xsetroot -solid "#3b4a6b"
      portal() { gdbus call --session -d org.freedesktop.portal.Desktop -o /org/freedesktop/portal/desktop -m "$@" >/dev/null; }
      # A desktop set to light: the portal answers 2 until it is switched.
      /usr/bin/python3 -m dbusmock --template scripts/dbusmock/desktop_portal.py -p "{\"color-scheme\": 2}" \
        >"$ORVEL_SERVICES_DIR/portal.log" 2>&1 &
      for _ in $(seq 100); do portal org.freedesktop.portal.Settings.Read org.freedesktop.appearance color-scheme 2>/dev/null && break; sleep 0.1; done
      build/bin/Tavimo >"$ORVEL_SERVICES_DIR/tavimo.log" 2>&1 &
      for _ in $(seq 300); do xdotool search --onlyvisible --name "^Tavimo$" >/dev/null 2>&1 && break; sleep 0.1; done
      sleep 2
      # Settings and My Recordings from the tray menu, then the panel in front.
      icon=""
      for id in $(xdotool search --onlyvisible --class Tavimo); do
        eval "$(xdotool getwindowgeometry --shell "$id")"
        if [ "$WIDTH" -lt 64 ]; then icon=$id; fi
      done
      for item in 1 2; do
        xdotool mousemove --window "$icon" 8 8 click 3; sleep 0.8
        for _ in $(seq "$item"); do xdotool key Down; done
        xdotool key Return; sleep 1.5
      done
      xdotool mousemove --window "$icon" 8 8 click 1; sleep 1.5
      xdotool mousemove 960 1070
      grab() { ffmpeg -v error -y -f x11grab -video_size 1920x1080 -i "$DISPLAY+0,0" -frames:v 1 "$1/$2.png"; echo "$1/$2.png"; }
      grab "$1" desktop-light
      portal com.tavimo.test.DesktopPortal.SetColorScheme 1; sleep 2
      grab "$1" desktop-switched-to-dark
      portal com.tavimo.test.DesktopPortal.SetColorScheme 2; sleep 2
      grab "$1" desktop-switched-back-to-light
      kill $(jobs -p) 2>/dev/null || true
    ' _ "$out"
    ;;
  *)
    echo "unknown area: $area" >&2
    exit 2
    ;;
esac
echo "screenshots in $out"
