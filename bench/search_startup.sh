#!/usr/bin/env bash
# A whole `vexdig search --json` process, hybrid and --vector-only, against its floor measured
# in the same run: a bare process that loads the same model and embeds one query
# (build/bench/search_startup_floor) plus the same search in process, with the store and
# model loaded (build/bench/search_latency, p50). For each store size it runs the three
# processes alternately and prints the median time and the largest peak resident size of
# each, and
#   ratio = search process / (floor process + in-process search)       (goal: <= 1.5)
#
#   bench/search_startup.sh [RUNS] [FILES:FUNCTIONS_PER_FILE ...]   (defaults: 15 700:30)
# e.g. `bench/search_startup.sh 15 240:50 2000:50 6800:50` for 12,000, 100,000 and 340,000
# chunks. With SEARCH_STARTUP_STORES=DIR each project and its store are kept in DIR (a
# folder per size) and reused by later runs, which then measure the same stores; else they
# are made in a temporary folder and removed. Needs build/vexdig/vexdig (or VEXDIG),
# build/bench/search_startup_floor, build/bench/search_latency (or SEARCH_LATENCY) and the
# fixture model cache (build/corvane/fixtures/model-cache, or CORVANE_CACHE_DIR).
set -euo pipefail

root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-15}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(700:30)
vexdig=${VEXDIG:-$root_dir/build/vexdig/vexdig}
floor=${SEARCH_FLOOR:-$root_dir/build/bench/search_startup_floor}
driver=${SEARCH_LATENCY:-$root_dir/build/bench/search_latency}
export CORVANE_CACHE_DIR=${CORVANE_CACHE_DIR:-$root_dir/build/corvane/fixtures/model-cache}
export HF_ENDPOINT=http://127.0.0.1:9  # never the network
for program in "$vexdig" "$floor" "$driver"; do
  [ -x "$program" ] || { echo "search_startup: $program not built (-DVEXDIG_BUILD_BENCH=ON)" >&2; exit 1; }
done

if [ -n "${SEARCH_STARTUP_STORES:-}" ]; then
  stores=$SEARCH_STARTUP_STORES
  mkdir -p "$stores"
else
  stores=$(mktemp -d)
  trap 'rm -rf "$stores"' EXIT
fi

/usr/bin/python3 - "$vexdig" "$floor" "$driver" "$stores" "$runs" "${sizes[@]}" <<'PY'
import os, random, statistics, subprocess, sys, time

vexdig, floor, driver, stores = sys.argv[1:5]
runs = int(sys.argv[5])
words = ("parse config file read write buffer cache index search query token stream socket server "
         "client request response error handle open close insert delete update merge sort filter map").split()
query = "parse the config file"

def project_of(files, functions):
    """The project of `files` Rust files of `functions` small functions each, indexed; made once."""
    project = os.path.join(stores, f"project-{files}x{functions}")
    done = os.path.join(project, ".indexed")
    if os.path.exists(done):
        return project
    subprocess.run(["rm", "-rf", project], check=True)
    os.makedirs(os.path.join(project, "src"))
    rng = random.Random(11)
    for f in range(files):
        with open(os.path.join(project, "src", f"module_{f}.rs"), "w") as out:
            for n in range(functions):
                name = "_".join(rng.sample(words, 3))
                body = " ".join(rng.choice(words) for _ in range(8))
                out.write(f"fn {name}_{f}_{n}(input: &str) -> usize {{\n    // {body}\n    input.len()\n}}\n\n")
    start = time.perf_counter()
    subprocess.run([vexdig, "-q", "index"], cwd=project, check=True, stdout=subprocess.DEVNULL)
    print(f"indexed {files} files in {time.perf_counter() - start:.0f} s", flush=True)
    open(done, "w").close()
    return project

def run(command, cwd):
    """Wall seconds and peak resident bytes of one process."""
    start = time.perf_counter()
    child = subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"search_startup: {command} failed")
    return elapsed, usage.ru_maxrss * 1024

def in_process_p50(project, extra):
    out = subprocess.run([driver, os.path.join(project, ".vexdig.db"), query, str(runs * 4)] + extra,
                         check=True, capture_output=True, text=True).stdout
    return float(out.split()[1]) / 1e6

for size in sys.argv[6:]:
    files, functions = (int(part) for part in size.split(":"))
    project = project_of(files, functions)
    stats = subprocess.run([vexdig, "stats"], cwd=project, check=True, capture_output=True, text=True).stdout
    chunks = next(line.split(":")[1].strip() for line in stats.splitlines() if "Total chunks" in line)
    kinds = {"hybrid": [vexdig, "search", query, "--json"],
             "vector-only": [vexdig, "search", query, "--json", "--vector-only"],
             "floor": [floor, query]}
    measured = {kind: [] for kind in kinds}
    run(kinds["hybrid"], project)  # the store's pages into the page cache
    for _ in range(runs):
        for kind, command in kinds.items():
            measured[kind].append(run(command, project))
    bare = statistics.median(t for t, _ in measured["floor"])
    load = os.getloadavg()[0]
    print(f"chunks: {chunks} ({files} files x {functions}); load average {load:.1f}")
    print(f"  floor process: median {bare * 1000:.0f} ms, peak {max(m for _, m in measured['floor']) / 2**20:.0f} MiB")
    for kind, extra in (("hybrid", []), ("vector-only", ["--vector-only"])):
        search = statistics.median(t for t, _ in measured[kind])
        peak = max(m for _, m in measured[kind])
        loaded = in_process_p50(project, extra)
        print(f"  {kind}: search process median {search * 1000:.0f} ms, peak {peak / 2**20:.0f} MiB; "
              f"in-process p50 {loaded * 1000:.1f} ms; ratio {search / (bare + loaded):.2f}", flush=True)
PY
