#!/usr/bin/env bash
# Builds libdes_alg.so and the demo, then runs it in the JVM.
# Usage: examples/run-demo.sh [KEY_HEX [DATA_HEX]]   (default: the classic worked example)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
case "${1:-}" in
  -h|--help)
    echo "usage: examples/run-demo.sh [KEY_HEX [DATA_HEX]]"
    echo "  Builds libdes_alg.so and the demo (preset demo), then encrypts DATA_HEX (default"
    echo "  0123456789ABCDEF) under the first 8 bytes of KEY_HEX (default 133457799BBCDFF1) with"
    echo "  DES-ECB through the JVM and decrypts it again; bytes after the last whole block pass"
    echo "  through unchanged."
    exit 0 ;;
  -*) echo "unknown option '$1' (see --help)" >&2; exit 2 ;;
esac
cmake --preset demo >/dev/null
cmake --build --preset demo --target des_demo --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
exec java -Djava.library.path="$root/build/demo" -cp "$root/build/demo/examples/classes" DesDemo "$@"
