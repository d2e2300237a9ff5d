#!/usr/bin/env bash
# Time from a file save to the change being searchable through a running `vexdig serve`,
# against the same change made searchable by a `vexdig search --sync` process on a copy of
# the project (the reference, measured in the same run, alternating with the saves). Prints
# p50 and p95 of each and their ratios. Also the time from the save to the batch's full-text
# commit (the payload of fts/meta.json changes), against the same saves' time to searchable
# through the vector store, which the batch commits first.
#
#   bench/live_reindex_latency.sh [SAVES] [FILES]   (defaults: 50, 200)
# Needs build/vexdig/vexdig and the fixture model cache (build/corvane/fixtures/model-cache,
# or CORVANE_CACHE_DIR). Everything is made in a temporary folder and removed at the end.
set -euo pipefail

root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
saves=${1:-50}
files=${2:-200}
vexdig=${VEXDIG:-$root_dir/build/vexdig/vexdig}
export CORVANE_CACHE_DIR=${CORVANE_CACHE_DIR:-$root_dir/build/corvane/fixtures/model-cache}
export HF_ENDPOINT=http://127.0.0.1:9  # never the network
[ -x "$vexdig" ] || { echo "live_reindex_latency: $vexdig not built" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$vexdig" "$work" "$saves" "$files" <<'PY'
import atexit, json, os, socket, subprocess, sys, time, urllib.request

vexdig, work, saves, files = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
live, reference = os.path.join(work, "live"), os.path.join(work, "reference")
for project in (live, reference):
    os.makedirs(os.path.join(project, "src"))
    for i in range(files):
        with open(os.path.join(project, "src", f"m{i}.rs"), "w") as out:
            for j in range(20):
                out.write(f"pub fn parse_config_{i}_{j}(path: &str) -> usize {{\n    path.len() + {j}\n}}\n\n")

def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]

port = free_port()
log = open(os.path.join(work, "serve.log"), "w")
server = subprocess.Popen([vexdig, "serve", live, "--port", str(port)], stdout=log, stderr=subprocess.STDOUT)
atexit.register(server.kill)

def search(query):
    request = urllib.request.Request(f"http://127.0.0.1:{port}/search", method="POST",
                                     data=json.dumps({"query": query, "limit": 1000000}).encode(),
                                     headers={"Content-Type": "application/json", "Host": f"127.0.0.1:{port}"})
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            return json.load(answer)["results"]
    except Exception:
        return None  # not built yet, or not listening yet

deadline = time.time() + 600
while search("x") is None:
    if server.poll() is not None or time.time() > deadline:
        sys.exit("live_reindex_latency: the server did not start; see " + log.name)
    time.sleep(0.1)
subprocess.run([vexdig, "search", "--sync", "--path", reference, "x"], check=True, capture_output=True)
time.sleep(1)  # the watcher registers the root after the ready lines

def save(project, n):
    path = os.path.join(project, "src", "m0.rs")
    with open(path, "a") as out:
        out.write(f"pub fn fresh_marker_{n}() -> usize {{\n    {n}\n}}\n\n")

def synced_sequence():
    try:
        with open(os.path.join(live, ".vexdig.db", "fts", "meta.json")) as meta:
            return json.load(meta).get("payload")
    except (OSError, ValueError):
        return None  # being replaced

live_times, reference_times, text_times = [], [], []
for n in range(saves):
    before = synced_sequence()
    save(live, n)
    started = time.perf_counter()
    marker = f"fresh_marker_{n}"
    while True:
        results = search(marker)
        if results and any(marker in hit["content"] for hit in results):
            break
        if time.perf_counter() - started > 60:
            sys.exit(f"live_reindex_latency: save {n} not searchable after 60 s; see {log.name}")
        time.sleep(0.005)
    live_times.append(time.perf_counter() - started)
    while synced_sequence() in (before, None):
        if time.perf_counter() - started > 60:
            sys.exit(f"live_reindex_latency: save {n} not in the full-text index after 60 s; see {log.name}")
        time.sleep(0.005)
    text_times.append(time.perf_counter() - started)

    save(reference, n)
    started = time.perf_counter()
    subprocess.run([vexdig, "search", "--sync", "--json", "--path", reference, marker], check=True,
                   capture_output=True)
    reference_times.append(time.perf_counter() - started)

def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]

print(f"{saves} saves, {files} files of 20 functions")
for name, values in (("serve (save -> searchable)", live_times), ("search --sync (reference)", reference_times),
                     ("serve (save -> full-text)", text_times)):
    print(f"{name:28} p50 {percentile(values, 50) * 1000:8.1f} ms   p95 {percentile(values, 95) * 1000:8.1f} ms")
print(f"ratio serve / search --sync: p50 {percentile(live_times, 50) / percentile(reference_times, 50):.2f}"
      f"   p95 {percentile(live_times, 95) / percentile(reference_times, 95):.2f}")
print(f"ratio full-text commit / searchable: p50 {percentile(text_times, 50) / percentile(live_times, 50):.2f}"
      f"   p95 {percentile(text_times, 95) / percentile(live_times, 95):.2f}")
PY
