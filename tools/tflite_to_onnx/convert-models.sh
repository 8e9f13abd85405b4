#!/usr/bin/env bash
# Converts the person segmentation models again from their npm package into resources/ and prints
# their digests (see README.md beside this script).
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "@mediapipe/selfie_segmentation@0.1.1675465747" >/dev/null && tar xzf ./*.tgz)
for model in selfie_segmentation selfie_segmentation_landscape; do
  sha256sum "$work/package/$model.tflite"
  /usr/bin/python3 tools/tflite_to_onnx/tflite_to_onnx.py "$work/package/$model.tflite" "resources/$model.onnx"
  sha256sum "resources/$model.onnx"
done
