#!/usr/bin/env bash
# Installs the test peers: Debian's chromium (the browser recordings are played in) and the npm
# test peer (tests/servers/tus-npm: @tus/server + @tus/file-store) from its package-lock.json.
# @tus/server 2.x needs Node >= 20.19; without it the npm-peer tests skip themselves and
# everything else still runs.
set -euo pipefail
cd "$(dirname "$0")/../tests/servers/tus-npm"

if ! dpkg-query -W -f='${Status}' chromium 2>/dev/null | grep -q 'install ok installed'; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends chromium \
    || { $SUDO apt-get update -qq && $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends chromium; }
fi
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "install-test-peers: node/npm not found; the npm tus peer tests will be skipped" >&2
  exit 0
fi
if ! node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)'; then
  echo "install-test-peers: Node $(node --version) is older than 20.19; the npm tus peer tests will be skipped" >&2
  exit 0
fi
# Reinstall only when the lock file changed since the last install.
stamp=node_modules/.orvel-lock.sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi
npm ci --no-audit --no-fund --loglevel=error
echo "$want" > "$stamp"
