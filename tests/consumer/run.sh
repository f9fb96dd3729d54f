#!/usr/bin/env bash
# Installs Kiln from a build folder into a temporary prefix, then configures, builds and runs
# the consumer project against the installation, and runs the installed kiln-host once.
# Usage: tests/consumer/run.sh [BUILD_DIR]   (default: build/default, built if needed)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/default}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKILN_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target Kiln HostLibraries kiln_framestore kiln-host

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$root/tests/consumer" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$work/build" -j"$(nproc)"
"$work/build/kiln-consumer"
# The installed program finds the installed plug-in beside it.
"$work/prefix/bin/kiln-host" segments >/dev/null
echo "consumer: ok"
