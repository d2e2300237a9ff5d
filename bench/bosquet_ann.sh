#!/usr/bin/env bash
# Compares the bosquet index with exact search (faiss) and hnswlib: recall@10, queries/s
# and build time on the same data in the same run. Needs the benchmark build
# (cmake -DVEXDIG_BUILD_BENCH=ON) and Debian's python3-faiss, python3-hnswlib and
# python3-numpy, which it offers to install with apt when they are missing.
#
# Usage: bench/bosquet_ann.sh [--items N] [--dims D] [--queries Q] [--threads T] [--data random|clustered]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
driver="$root/build/bench/bosquet_ann_driver"
python=/usr/bin/python3

if [ ! -x "$driver" ]; then
  echo "bosquet_ann: $driver is missing; build it with:" >&2
  echo "  cmake -S $root -B $root/build -G Ninja -DVEXDIG_BUILD_BENCH=ON && cmake --build $root/build --target bosquet_ann_driver" >&2
  exit 1
fi
if ! "$python" -c "import faiss, hnswlib, numpy" 2>/dev/null; then
  echo "bosquet_ann: the reference tools come from Debian's python3-faiss, python3-hnswlib and python3-numpy." >&2
  if [ "$(id -u)" -eq 0 ] || command -v sudo >/dev/null 2>&1; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "bosquet_ann: installing them with apt-get..." >&2
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends \
      python3-faiss python3-hnswlib python3-numpy >&2
  else
    echo "bosquet_ann: install them (apt-get install python3-faiss python3-hnswlib python3-numpy) and run again." >&2
    exit 1
  fi
fi
exec "$python" "$root/bench/bosquet_ann.py" "$driver" "$@"
