#!/usr/bin/env bash
# Renders the sign-in result pages (success, and a failure whose message is hostile markup) to PNG
# for a person to look at. Needs a build (scripts/build.sh) and Debian's chromium; not part of CI.
#
#   scripts/render-signin-pages.sh [output folder]   (default: build/signin-pages)
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-build/signin-pages}")"
mkdir -p "$out"
command -v chromium >/dev/null || { echo "chromium is not installed (apt-get install chromium)" >&2; exit 1; }
ORVEL_SIGNIN_PAGE_DIR="$out" build/tests/tests_auth --gtest_filter='SignInPages.*' >/dev/null
for page in success failure; do
  # The pages carry their own Content-Security-Policy only as a header; a file has none, which
  # is fine for a look: they load nothing from outside anyway.
  chromium --headless=new --no-sandbox --disable-gpu --hide-scrollbars --window-size=900,700 \
    --virtual-time-budget=1500 --screenshot="$out/$page.png" "file://$out/$page.html" >/dev/null 2>&1
  echo "$out/$page.png"
done
