#!/usr/bin/env bash
# Upload throughput and memory of the tus client against curl, on the npm tus peer.
#   bench/upload_vs_curl.sh [build dir]
# 200 MB by the client's single-piece path and by `curl -T FILE -X PATCH`, alternating after a
# warm-up, median of 3 each; then peak RSS of the client for 200 MB and 20 MB (single piece and
# six parts to our own tus server).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
tool=$build/bench/bench_upload_throughput
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

head -c 200000000 /dev/urandom > "$work/200.bin"
head -c 20000000 "$work/200.bin" > "$work/20.bin"

start_peer() {  # <name> <command...>; sets PORT
  local out=$work/$1.port
  mkfifo "$work/$1.in"
  ("${@:2}" < "$work/$1.in" > "$out" 2>"$work/$1.err" &)
  exec {fd}>"$work/$1.in"
  for _ in $(seq 300); do grep -q PORT "$out" 2>/dev/null && break; sleep 0.1; done
  PORT=$(awk '/PORT/{print $2}' "$out")
}

mkdir -p "$work/npm" "$work/own"
start_peer npm node "$root/tests/servers/tus-npm/server.mjs" "$work/npm"; NPM=$PORT
start_peer own /usr/bin/python3 "$root/tests/servers/tus_concat_server.py" "$work/own"; OWN=$PORT

curl_upload() {
  local size location
  size=$(stat -c %s "$1")
  location=$(curl -s -D - -o /dev/null -X POST -H "Tus-Resumable: 1.0.0" -H "Upload-Length: $size" \
    "http://127.0.0.1:$NPM/files/" | awk 'tolower($1)=="location:"{print $2}' | tr -d '\r')
  local t0 t1
  t0=$(date +%s.%N)
  curl -s -o /dev/null -T "$1" -X PATCH -H "Tus-Resumable: 1.0.0" -H "Upload-Offset: 0" \
    -H "Content-Type: application/offset+octet-stream" "$location"
  t1=$(date +%s.%N)
  echo "$t0 $t1" | awk -v s="$size" '{printf "%.1f\n", s/1e6/($2-$1)}'
}
client_upload() { "$tool" "$1" "127.0.0.1:$2" "$3" | awk '{print $2}'; }
median() { sort -n | sed -n 2p; }
clean_npm() { rm -f "$work/npm"/*; }

client_upload "$work/200.bin" "$NPM" 1 > /dev/null; curl_upload "$work/200.bin" > /dev/null; clean_npm  # warm-up
c=(); k=()
for _ in 1 2 3; do
  c+=("$(client_upload "$work/200.bin" "$NPM" 1)"); clean_npm
  k+=("$(curl_upload "$work/200.bin")"); clean_npm
done
cm=$(printf '%s\n' "${c[@]}" | median); km=$(printf '%s\n' "${k[@]}" | median)
echo "single piece to the npm peer, 200 MB: client ${cm} MB/s (${c[*]}), curl ${km} MB/s (${k[*]}), ratio $(echo "$cm $km" | awk '{printf "%.2f", $1/$2}')"

rss() { /usr/bin/time -f %M "$tool" "$1" "127.0.0.1:$2" "$3" 2>&1 >/dev/null | tail -1; }
r200=$(rss "$work/200.bin" "$NPM" 1); clean_npm; r20=$(rss "$work/20.bin" "$NPM" 1); clean_npm
echo "peak RSS single piece: 200 MB ${r200} KiB, 20 MB ${r20} KiB, difference $(( (r200 - r20) / 1024 )) MiB"
p200=$(rss "$work/200.bin" "$OWN" 6); p20=$(rss "$work/20.bin" "$OWN" 6)
echo "peak RSS six parts (own server): 200 MB ${p200} KiB, 20 MB ${p20} KiB, difference $(( (p200 - p20) / 1024 )) MiB"
