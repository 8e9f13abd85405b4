#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the program need (and scripts/run.sh's private
# display and sound server); with --tests also those of the tests and benchmarks.
# Idempotent: packages already present are left alone.
set -euo pipefail

with_tests=0
[ "${1:-}" = "--tests" ] && with_tests=1

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ccache curl ca-certificates
  # Qt 6 and friends
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qcoro-qt6-dev qtkeychain-qt6-dev qt6-svg-dev
  # QtKeychain loads libsecret at run time without depending on it
  libsecret-1-0
  libgl-dev
  # media
  ffmpeg libavcodec-dev libavformat-dev libavutil-dev libavdevice-dev libavfilter-dev
  libswscale-dev libswresample-dev libyuv-dev libpixman-1-dev libspeexdsp-dev libkissfft-dev libfftw3-dev
  # X11 capture and input
  libx11-dev libx11-xcb-dev libxcb1-dev libxcb-randr0-dev libxcb-shm0-dev libxcb-xfixes0-dev
  libxcb-xinput-dev libxcb-composite0-dev libxcb-image0-dev libxcb-util-dev libxcb-ewmh-dev
  libxcb-icccm4-dev libxcb-cursor-dev libxcursor-dev libxcb-keysyms1-dev libxcb-xtest0-dev
  libxcb-damage0-dev libxcb-shape0-dev libxcb-screensaver0-dev libxcb-xkb-dev libxkbcommon-dev libxkbcommon-x11-dev
  adwaita-icon-theme
  # audio, camera hot-plug, logging, crash reports, speech
  libpulse-dev libudev-dev libsystemd-dev libunwind-dev libssl-dev
  libpocketsphinx-dev pocketsphinx-en-us espeak-ng libsodium-dev fonts-inter fonts-opendyslexic
  # device and window names in Japanese
  fonts-ipafont-gothic
  # locale data for date patterns
  libicu-dev
  # zip archives (the diagnostics export); unzip checks them in tests
  libzip-dev unzip
  # opening files and folders in the desktop's applications (tests check the hand-over); without a
  # desktop, xdg-open learns a file's type from `file`, which xdg-utils only recommends
  xdg-utils shared-mime-info file
  # JSON
  nlohmann-json3-dev
  # the countdown's tick
  sound-theme-freedesktop
  # scripts/run.sh without a desktop: a private display with a window manager, a clock to watch
  # and a pointer to move, a private sound server, ffprobe (in ffmpeg) for the listing
  xvfb xauth x11-utils x11-apps xdotool openbox pulseaudio pulseaudio-utils dbus dbus-x11
)

TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  # test services and tools
  xclip wmctrl xcompmgr gnome-keyring libsecret-tools desktop-file-utils trayer python3-dbusmock
  # the accessibility bus that the screen-reader tests read (with-services.sh's a11y)
  at-spi2-core
  jq sox openssl curl time
  # ss: the sign-in's callback server listens on loopback only
  iproute2
  # GIF exports' loop and frame delays
  gifsicle
  # test peers of the hosting service and of the sign-in (run by Debian's python3)
  python3 python3-aiohttp python3-oauthlib
  # the screenshots' desktop background
  x11-xserver-utils
  # speech-enhancement fixtures (spoken text, the noise suppressor's contract model)
  espeak-ng python3-onnx
  # golden frames of the render tests, computed independently of the code
  python3-numpy python3-pil
  # the camera's segmentation test portrait (its astronaut picture); tools/tflite_to_onnx uses
  # python3-onnx and python3-numpy above
  python3-skimage
  # an apply held and killed between its renames by fault injection
  strace
  # benchmarks (bench/whole_program.sh; bench/disk_per_minute.sh types into a terminal)
  stress-ng xterm
  # (the browser that plays recordings in the tests, Debian's chromium, comes with the other test
  # peers from scripts/install-test-peers.sh)
)
if [ "$with_tests" = 1 ]; then
  PACKAGES+=("${TEST_PACKAGES[@]}")
fi

missing=()
# npm brings the test tus server (the program itself needs no Node.js). Node.js may come from
# elsewhere; only add Debian's when absent.
if [ "$with_tests" = 1 ] && { ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; }; then
  PACKAGES+=(nodejs npm)
fi
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# dpkg syncs every file it unpacks; without that the install is a fifth faster, and a crash
# mid-install is repaired by running this script again.
$SUDO apt-get install -y -qq --no-install-recommends -o Dpkg::Options::=--force-unsafe-io "${missing[@]}"
