#!/usr/bin/env bash
# Installs the built library into a scratch prefix, then configures, builds and runs a small
# consumer project that uses find_package(des_alg CONFIG REQUIRED).
# Usage: check_install.sh CMAKE BUILD_DIR CONSUMER_SOURCE SCRATCH_DIR
set -eu
cmake=$1 build=$2 consumer=$3 scratch=$4
rm -rf "$scratch"
"$cmake" --install "$build" --prefix "$scratch/prefix" >/dev/null
test -f "$scratch/prefix/include/des_alg.h"
"$cmake" -S "$consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
"$cmake" --build "$scratch/consumer" >/dev/null
"$scratch/consumer/des_consumer"
