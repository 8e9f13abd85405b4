#!/usr/bin/env bash
# Re-renders a generated 60 s 1080p30 edited recording (3 clips, 4 zooms, a picture-in-picture
# layout turning framed, a linear background, the camera) through the export session, and in the
# same run ffmpeg's equivalent graph (trim and concat, crop and scale with time expressions,
# overlays) with the same encoder settings (libx264 veryfast, 6 Mb/s, AAC). Prints wall and CPU
# seconds, their ratios and peak RSS, on every core and on two. The same edit is then applied as
# the editor's Apply does it, through RecordingExportService (its own rate: 0.12 bit per pixel,
# 7.46 Mb/s at 1080p30, header first), beside ffmpeg at those settings, on every core and on two.
# ORVEL_RENDER_MODES="session service" (the default) picks either or both. Then, on every core, a GIF of
# 10 s of a 1366x768 recording at high quality (960x538, 20 frames a second) beside ffmpeg's
# two-pass palettegen/paletteuse at the same size and rate (time, bytes and each GIF's PSNR against
# the source's frames at the same times), and a trim export beside `ffmpeg -ss -to -c copy`: time
# and bytes with their ratios.
#
#   bench/render_vs_ffmpeg.sh [build dir]      (configure with -DORVEL_BUILD_BENCH=ON)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
bin="$build/bench/bench_render_export"
tools="$build/bench/bench_gif_trim_export"
[ -x "$bin" ] || { echo "build bench_render_export first" >&2; exit 2; }
[ -x "$tools" ] || { echo "build bench_gif_trim_export first" >&2; exit 2; }
work="$(mktemp -d -t orvel-render-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT

ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=60" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=60" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 60 -bf 0 -c:a aac -ac 2 "$work/rec.mp4"
ln "$work/rec.mp4" "$work/rec.screen-source.mp4"
ffmpeg -v error -y -f lavfi -i "testsrc=size=1280x720:rate=30:duration=60" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 60 "$work/rec.camera.mp4"

# ffmpeg: the same clips, a zoom crop with eased in/out ramps on the screen, a gradient stage
# under a shrunk screen for the framed part, the camera in its corner.
zoom() { # start end -> a scale expression ramping 1 s in and out to 1.75
  echo "if(between(t,$1,$2),1+0.75*min(1,min((t-$1),($2-t))),1)"
}
z="($(zoom 3 7)+$(zoom 12 16)+$(zoom 33 37)+$(zoom 50 54)-3)"
graph="
[0:v]split=3[v1][v2][v3];[v1]trim=0:20,setpts=PTS-STARTPTS[a];[v2]trim=25:45,setpts=PTS-STARTPTS[b];[v3]trim=48:60,setpts=PTS-STARTPTS[c];
[a][b][c]concat=n=3:v=1:a=0,scale=w='2*trunc(960*$z)':h='2*trunc(540*$z)':eval=frame,crop=1920:1080:'(iw-1920)*0.4':'(ih-1080)*0.4'[z];
[z]split[s1][s2];
[1:v]split=3[c1][c2][c3];[c1]trim=0:20,setpts=PTS-STARTPTS[ca];[c2]trim=25:45,setpts=PTS-STARTPTS[cb];[c3]trim=48:60,setpts=PTS-STARTPTS[cc];
[ca][cb][cc]concat=n=3:v=1:a=0,scale=320:240[cam];
gradients=s=1920x1080:c0=0x2949E5:c1=0xE8EC1E:x0=0:y0=540:x1=1920:y1=540:d=52:r=30[bg];
[s1]scale=1766:994[small];[bg][small]overlay=77:43:enable='gte(t,25)'[stage];
[stage][s2]overlay=0:0:enable='lt(t,25)'[v0];[v0][cam]overlay=W-w-40:H-h-40[v];
[0:a]asplit=3[x1][x2][x3];[x1]atrim=0:20,asetpts=PTS-STARTPTS[xa];[x2]atrim=25:45,asetpts=PTS-STARTPTS,volume=0.512[xb];[x3]atrim=48:60,asetpts=PTS-STARTPTS[xc];
[xa][xb][xc]concat=n=3:v=0:a=1[aout]"

run() { # label cpus command...
  local label="$1" cpus="$2"; shift 2
  local stats="$work/$label.time"
  /usr/bin/time -f "%e %U %S %M" -o "$stats" taskset -c "$cpus" "$@" >&2
  read -r wall user sys rss < "$stats"
  echo "$label $wall $(echo "$user + $sys" | bc) $((rss / 1024))"
}

ncpu=$(nproc)
modes="${ORVEL_RENDER_MODES:-session service}"
# The load beside each figure: the machine is shared, so compare only within one run.
load() { cut -d' ' -f1-3 /proc/loadavg; }
ffmpeg_render() { # cpus bitrate output [extra flags...]
  local cpus="$1" rate="$2" out="$3"; shift 3
  run ffmpeg "$cpus" ffmpeg -v error -y -i "$work/rec.mp4" -i "$work/rec.camera.mp4" -filter_complex "$graph" \
    -map "[v]" -map "[aout]" -c:v libx264 -preset veryfast -b:v "$rate" -pix_fmt yuv420p -g 60 -bf 0 \
    -c:a aac -b:a 128k -ar 48000 -ac 2 "$@" "$out"
}
compare() { # label cpus orvel-line ffmpeg-line load-before
  read -r _ ow oc orss <<<"$3"
  read -r _ fw fc frss <<<"$4"
  echo "$1 cores $2 (load $5 -> $(load)): orvel wall ${ow}s cpu ${oc}s rss ${orss}MB | ffmpeg wall ${fw}s cpu ${fc}s rss ${frss}MB | speed ratio (ffmpeg wall / orvel wall) $(echo "scale=2; $fw / $ow" | bc) cpu ratio (orvel / ffmpeg) $(echo "scale=2; $oc / $fc" | bc)"
}
for cpus in "0-$((ncpu - 1))" "0-1"; do
  if [[ " $modes " == *" session "* ]]; then
    l=$(load)
    o=$(run orvel "$cpus" "$bin" "$work" "$work/orvel.mp4")
    f=$(ffmpeg_render "$cpus" 6M "$work/ffmpeg.mp4")
    compare "session" "$cpus" "$o" "$f" "$l"
    ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$work/orvel.mp4" | sed 's/^/  orvel duration /'
  fi
  if [[ " $modes " == *" service "* ]]; then
    # A fresh recording folder each time: Apply keeps rec.raw.mp4 and bakes over rec.mp4.
    svc="$work/service"
    rm -rf "$svc" && mkdir "$svc"
    for name in rec.mp4 rec.screen-source.mp4 rec.camera.mp4; do ln "$work/$name" "$svc/$name"; done
    l=$(load)
    o=$(run orvel-service "$cpus" "$bin" --service "$svc")
    f=$(ffmpeg_render "$cpus" 7465k "$work/ffmpeg-service.mp4" -movflags +faststart)
    compare "service" "$cpus" "$o" "$f" "$l"
    ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$svc/rec.mp4" | sed 's/^/  orvel duration /'
  fi
done

# GIF: 10 s of a 1366x768 30 fps recording at high quality.
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1366x768:rate=30:duration=20" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 60 "$work/gif-source.mp4"
all="0-$((ncpu - 1))"
o=$(run orvel-gif "$all" "$tools" gif "$work/gif-source.mp4" "$work/orvel.gif" 1 5 15)
f=$(run ffmpeg-gif "$all" sh -c "ffmpeg -v error -y -ss 5 -t 10 -i '$work/gif-source.mp4' \
      -vf 'fps=20,scale=960:538,palettegen' '$work/palette.png' && \
    ffmpeg -v error -y -ss 5 -t 10 -i '$work/gif-source.mp4' -i '$work/palette.png' \
      -lavfi 'fps=20,scale=960:538[x];[x][1:v]paletteuse' '$work/ffmpeg.gif'")
read -r _ ow oc orss <<<"$o"
read -r _ fw fc frss <<<"$f"
ob=$(stat -c %s "$work/orvel.gif"); fb=$(stat -c %s "$work/ffmpeg.gif")
# Quality: each GIF frame against the source's frame at the same time and size (RGB PSNR, dB).
gif_psnr() { # gif
  ffmpeg -v info -i "$1" -ss 5 -t 10 -i "$work/gif-source.mp4" -lavfi \
    "[1:v]fps=20,scale=960:538,format=rgb24[ref];[0:v]format=rgb24[g];[g][ref]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | tail -1
}
op=$(gif_psnr "$work/orvel.gif"); fp=$(gif_psnr "$work/ffmpeg.gif")
echo "gif 10 s 960x538 20 fps: orvel wall ${ow}s cpu ${oc}s rss ${orss}MB ${ob} bytes psnr ${op} dB | ffmpeg wall ${fw}s cpu ${fc}s ${fb} bytes psnr ${fp} dB | time ratio (orvel / ffmpeg) $(echo "scale=2; $ow / $fw" | bc) bytes ratio $(echo "scale=2; $ob / $fb" | bc)"

# Trim: 20 s out of the 60 s recording, starting between key frames.
o=$(run orvel-trim "$all" "$tools" trim "$work/rec.mp4" "$work/orvel-trim.mp4" 12.5 32.5)
f=$(run ffmpeg-trim "$all" ffmpeg -v error -y -ss 12.5 -to 32.5 -i "$work/rec.mp4" -c copy -movflags +faststart "$work/ffmpeg-trim.mp4")
read -r _ ow oc orss <<<"$o"
read -r _ fw fc frss <<<"$f"
ob=$(stat -c %s "$work/orvel-trim.mp4"); fb=$(stat -c %s "$work/ffmpeg-trim.mp4")
echo "trim 20 s: orvel wall ${ow}s cpu ${oc}s ${ob} bytes | ffmpeg wall ${fw}s cpu ${fc}s ${fb} bytes | time ratio (orvel / ffmpeg) $(echo "scale=2; $ow / $fw" | bc) bytes ratio $(echo "scale=2; $ob / $fb" | bc)"
