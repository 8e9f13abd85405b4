#!/usr/bin/env bash
# Installs ONNX Runtime's shared library for the neural noise suppressor and other on-device
# models: the Linux x64 libonnxruntime.so.1 inside npm's onnxruntime-node 1.31.1. The package's
# tarball comes straight from the npm registry and is checked against its pinned SHA-512 before
# anything in it is used; only the one library is taken (the package's install script, which
# would fetch GPU providers from another feed, never runs). Going without npm spares a fresh
# machine Node.js and its few hundred Debian packages. The program loads the library with dlopen
# when it is present and runs without it otherwise (the speexdsp suppressor takes over).
set -euo pipefail
cd "$(dirname "$0")/.."
dest=third_party/onnxruntime/runtime
version=1.31.1
url="https://registry.npmjs.org/onnxruntime-node/-/onnxruntime-node-$version.tgz"
sha512=8a39d28216c31d559a4369c33e655c70f9421c8f241f5331d5a2786bfab344fd7a6c1715b3813712a6502990a48569dba8dd6db905b16a08a616d0e96cf61843
member=package/bin/napi-v6/linux/x64/libonnxruntime.so.1
if [ -f "$dest/libonnxruntime.so.1" ] && [ "$(cat "$dest/VERSION" 2>/dev/null)" = "$version" ]; then
  exit 0
fi
if ! command -v curl >/dev/null 2>&1; then
  echo "install-onnxruntime: curl not found; the speexdsp suppressor will be used" >&2
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
curl -sSfL --retry 3 -o "$work/ort.tgz" "$url"
if [ "$(sha512sum "$work/ort.tgz" | cut -d' ' -f1)" != "$sha512" ]; then
  echo "install-onnxruntime: $url does not match its pinned SHA-512; nothing installed" >&2
  exit 1
fi
tar -xzf "$work/ort.tgz" -C "$work" "$member"
mkdir -p "$dest"
cp "$work/$member" "$dest/libonnxruntime.so.1"
echo "$version" > "$dest/VERSION"
echo "install-onnxruntime: $dest/libonnxruntime.so.1"
