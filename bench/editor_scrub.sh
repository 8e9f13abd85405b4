#!/usr/bin/env bash
# Runs bench_EditorScrubBench on a cached 1080p30 recording in the composite's format (H.264 High
# 8 Mb/s, 2 s GOP, 1 s fragments, AAC stereo). The recording is made once with ffmpeg's testsrc2
# and kept in $ORVEL_BENCH_CACHE (default ~/.cache/orvel-bench).
#
#   bench/editor_scrub.sh [seconds=600] [seeks=100] [drag seconds=5]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${ORVEL_BUILD_DIR:-$here/../build}"
seconds="${1:-600}"
cache="${ORVEL_BENCH_CACHE:-$HOME/.cache/orvel-bench}"
mkdir -p "$cache"
rec="$cache/scrub-1080p30-${seconds}s.mp4"
if [ ! -s "$rec" ]; then
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
    -c:v libx264 -profile:v high -preset veryfast -b:v 8M -maxrate 8M -bufsize 16M -g 60 -pix_fmt yuv420p \
    -color_primaries bt709 -color_trc bt709 -colorspace bt709 -c:a aac -ac 2 -b:a 128k \
    -movflags frag_keyframe+empty_moov+default_base_moof -frag_duration 1000000 "$rec.partial.mp4"
  mv "$rec.partial.mp4" "$rec"
fi
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$build/bench/bench_EditorScrubBench" "$rec" "${2:-100}" "${3:-5}"
