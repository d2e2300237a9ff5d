#!/usr/bin/env bash
# Cost of a small change: `vexdig search --sync` after one file of a store of about
# 100,000 chunks changed (the trees are repaired, not rebuilt), against `vexdig index
# --force` of the same store (the reference, measured in the same run). Prints both times
# and their ratio; the goal is a ratio of at least 10.
#
#   bench/small_change_sync.sh [FILES] [FUNCTIONS_PER_FILE]   (defaults: 2000, 50)
# Needs build/vexdig/vexdig and the fixture model cache (build/corvane/fixtures/model-cache,
# or CORVANE_CACHE_DIR). Everything is made in a temporary folder and removed at the end.
set -euo pipefail

root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
files=${1:-2000}
functions=${2:-50}
vexdig=${VEXDIG:-$root_dir/build/vexdig/vexdig}
export CORVANE_CACHE_DIR=${CORVANE_CACHE_DIR:-$root_dir/build/corvane/fixtures/model-cache}
export HF_ENDPOINT=http://127.0.0.1:9  # never the network
[ -x "$vexdig" ] || { echo "small_change_sync: $vexdig not built" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$vexdig" "$work" "$files" "$functions" <<'PY'
import os, re, subprocess, sys, time

vexdig, work, files, functions = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
project = os.path.join(work, "project")

def write(i, salt=""):
    with open(os.path.join(project, "src", f"m{i}.py"), "w") as out:
        for j in range(functions):
            out.write(f"def handle_{i}_{j}{salt}(value):\n    return value + {j}\n\n\n")

os.makedirs(os.path.join(project, "src"))
for i in range(files):
    write(i)

def timed(*args):
    start = time.monotonic()
    done = subprocess.run([vexdig, "-q", *args], cwd=project, capture_output=True, text=True)
    elapsed = time.monotonic() - start
    if done.returncode != 0:
        sys.exit(f"small_change_sync: vexdig {' '.join(args)} failed:\n{done.stderr}")
    return elapsed, done.stdout

full, out = timed("index", "--force")
chunks = int(re.search(r"Total chunks: (\d+)", out).group(1))
write(files // 2, salt="_changed")
small, out = timed("search", "handle", "--sync", "--json", "--vector-only")
assert "1 file(s) synced" in out, out
print(f"chunks {chunks}")
print(f"index_force_s {full:.2f}")
print(f"sync_one_file_s {small:.2f}")
print(f"ratio {full / small:.1f}")
PY
