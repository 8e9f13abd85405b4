#!/usr/bin/env bash
# Installs ONNX Runtime's shared library for the neural noise suppressor and other on-device
# models: npm's onnxruntime-node 1.31.1, whose Linux x64 build carries libonnxruntime.so.1.
# --ignore-scripts: the package's install script would fetch GPU provider libraries from another
# feed; only the CPU runtime inside the package is used. The program loads the library with
# dlopen when it is present and runs without it otherwise (the speexdsp suppressor takes over).
set -euo pipefail
cd "$(dirname "$0")/.."
dest=third_party/onnxruntime/runtime
version=1.31.1
if [ -f "$dest/libonnxruntime.so.1" ] && [ "$(cat "$dest/VERSION" 2>/dev/null)" = "$version" ]; then
  exit 0
fi
if ! command -v npm >/dev/null 2>&1; then
  echo "install-onnxruntime: npm not found; the speexdsp suppressor will be used" >&2
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm install --ignore-scripts --no-audit --no-fund --loglevel=error \
  --no-save "onnxruntime-node@$version" >/dev/null)
lib=$(find "$work/node_modules/onnxruntime-node/bin" -path '*linux/x64/libonnxruntime.so.1' | head -n 1)
if [ -z "$lib" ]; then
  echo "install-onnxruntime: no linux/x64 libonnxruntime.so.1 in onnxruntime-node $version" >&2
  exit 1
fi
mkdir -p "$dest"
cp "$lib" "$dest/libonnxruntime.so.1"
cp "$work/node_modules/onnxruntime-node/LICENSE" "$dest/LICENSE" 2>/dev/null || true
echo "$version" > "$dest/VERSION"
echo "install-onnxruntime: $dest/libonnxruntime.so.1"
