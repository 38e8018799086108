#!/usr/bin/env bash
# Builds libdes_alg.so and the demo, then runs it in the JVM.
# Usage: examples/run-demo.sh [KEY_HEX [DATA_HEX]]   (default: the classic worked example)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset demo >/dev/null
cmake --build --preset demo --target des_demo >/dev/null
exec java -Djava.library.path="$root/build/demo" -cp "$root/build/demo/examples/classes" DesDemo "$@"
