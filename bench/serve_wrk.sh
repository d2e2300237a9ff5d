#!/usr/bin/env bash
# `vexdig serve` under wrk on a store of about 100,000 chunks:
#   1. POST /search and GET /health at rest: requests/s, p50, p99; against the same search
#      made in process with the store and model loaded (build/bench/search_latency), the
#      reference for what the HTTP layer and its locks add;
#   2. GET /health while a batch of changed files is re-indexed and the index rebuilt: the
#      readers' p99 against their p99 at rest, and the batch's duration against the same
#      batch without load (neither side may starve the other).
#
#   bench/serve_wrk.sh [FILES] [FUNCTIONS_PER_FILE] [SECONDS]   (defaults: 2000, 50, 20)
# Needs build/vexdig/vexdig, build/bench/search_latency, the fixture model cache
# (build/corvane/fixtures/model-cache, or CORVANE_CACHE_DIR) and wrk (Debian's package).
set -euo pipefail

root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
files=${1:-2000}
functions=${2:-50}
seconds=${3:-20}
vexdig=${VEXDIG:-$root_dir/build/vexdig/vexdig}
driver=${SEARCH_LATENCY:-$root_dir/build/bench/search_latency}
export CORVANE_CACHE_DIR=${CORVANE_CACHE_DIR:-$root_dir/build/corvane/fixtures/model-cache}
export HF_ENDPOINT=http://127.0.0.1:9  # never the network
command -v wrk >/dev/null 2>&1 || { echo "serve_wrk: wrk is not installed (scripts/bootstrap.sh installs it)" >&2; exit 1; }
[ -x "$vexdig" ] || { echo "serve_wrk: $vexdig not built" >&2; exit 1; }
[ -x "$driver" ] || { echo "serve_wrk: $driver not built (-DVEXDIG_BUILD_BENCH=ON)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$vexdig" "$driver" "$work" "$files" "$functions" "$seconds" <<'PY'
import atexit, json, os, random, re, socket, subprocess, sys, time, urllib.request

vexdig, driver, work = sys.argv[1], sys.argv[2], sys.argv[3]
files, functions, seconds = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
project = os.path.join(work, "project")
os.makedirs(os.path.join(project, "src"))
words = ("parse config file read write buffer cache index search query token stream socket server "
         "client request response error handle open close insert delete update merge sort filter map "
         "vector tree node graph path load save commit batch queue thread lock").split()
rng = random.Random(7)

def write_module(f, salt=""):
    with open(os.path.join(project, "src", f"module_{f}.rs"), "w") as out:
        for n in range(functions):
            name = "_".join(rng.sample(words, 3))
            body = " ".join(rng.choice(words) for _ in range(8))
            out.write(f"fn {name}_{f}_{n}{salt}(input: &str) -> usize {{\n    // {body}\n    input.len()\n}}\n\n")

for f in range(files):
    write_module(f)

with socket.socket() as sock:
    sock.bind(("127.0.0.1", 0))
    port = sock.getsockname()[1]
base = f"http://127.0.0.1:{port}"
log_path = os.path.join(work, "serve.log")
log = open(log_path, "w")
started = time.time()
server = subprocess.Popen([vexdig, "serve", project, "--port", str(port)], stdout=log, stderr=subprocess.STDOUT)
atexit.register(server.kill)

def get(path):
    request = urllib.request.Request(base + path, headers={"Host": f"127.0.0.1:{port}"})
    with urllib.request.urlopen(request, timeout=600) as answer:
        return json.load(answer)

while True:
    try:
        status = get("/status")
        break
    except Exception:
        if server.poll() is not None:
            sys.exit("serve_wrk: the server ended; see the log:\n" + open(log_path).read()[-2000:])
        time.sleep(0.5)
print(f"store: {status['chunks']} chunks from {status['files']} files, ready in {time.time() - started:.0f} s")
time.sleep(1)  # the watcher registers the root after the ready lines

search_script = os.path.join(work, "search.lua")
with open(search_script, "w") as out:
    out.write('wrk.method = "POST"\n'
              'wrk.body = \'{"query":"parse config file","limit":10}\'\n'
              'wrk.headers["Content-Type"] = "application/json"\n')

def start_wrk(path, duration, script=None):
    command = ["wrk", "-t2", "-c8", f"-d{duration}s", "--latency", "-H", f"Host: 127.0.0.1:{port}"]
    if script:
        command += ["-s", script]
    return subprocess.Popen(command + [base + path], stdout=subprocess.PIPE, text=True)

def wrk_result(process):
    text, _ = process.communicate()
    if process.returncode != 0:
        sys.exit("serve_wrk: wrk failed:\n" + text)
    def millis(label):
        match = re.search(rf"^\s+{label}\s+([\d.]+)(us|ms|s)\b", text, re.M)
        value, unit = float(match.group(1)), match.group(2)
        return value / 1000 if unit == "us" else value * 1000 if unit == "s" else value
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
    return {"rate": rate, "p50": millis("50%"), "p99": millis("99%"), "non2xx": int(errors.group(1)) if errors else 0}

def wrk(path, duration, script=None):
    return wrk_result(start_wrk(path, duration, script))

def show(name, result):
    print(f"{name:34} {result['rate']:9.1f} req/s   p50 {result['p50']:8.2f} ms   p99 {result['p99']:8.2f} ms"
          + (f"   non-2xx {result['non2xx']}" if result["non2xx"] else ""))

search = wrk("/search", seconds, search_script)
health = wrk("/health", seconds)
show("POST /search", search)
show("GET /health (at rest)", health)
loaded = subprocess.run([driver, os.path.join(project, ".vexdig.db"), "parse config file", "200"], check=True,
                        capture_output=True, text=True).stdout
in_process = {k: int(v) / 1000 for k, v in re.findall(r"^(p\d\d)_us (\d+)$", loaded, re.M)}
print(f"{'search in process (reference)':34} {'':15} p50 {in_process['p50']:8.2f} ms   p99 {in_process['p99']:8.2f} ms")
print(f"ratio /search over HTTP / in process: p50 {search['p50'] / in_process['p50']:.2f}"
      f"   p99 {search['p99'] / in_process['p99']:.2f}")

def batch(round_number, load_seconds=0):
    """Rewrites a tenth of the files; gives the time from the first write to the end of the
    batch's rebuild, and the /health figures of a wrk run started with it, if asked for."""
    updates = open(log_path).read().count("  ✅ Index updated\n")
    begin = time.time()
    for f in range(0, files, 10):
        write_module(f, salt=f"_r{round_number}")
    load = start_wrk("/health", load_seconds) if load_seconds else None
    while open(log_path).read().count("  ✅ Index updated\n") <= updates:
        if time.time() - begin > 1800:
            sys.exit("serve_wrk: the batch did not finish in 30 minutes")
        time.sleep(0.05)
    took = time.time() - begin
    return took, (wrk_result(load) if load else None)

quiet, _ = batch(1)
loaded, during = batch(2, max(2, round(quiet)))
show("GET /health (during the batch)", during)
print(f"ratio /health during the batch / at rest: p50 {during['p50'] / health['p50']:.2f}"
      f"   p99 {during['p99'] / health['p99']:.2f}")
print(f"batch of {len(range(0, files, 10))} rewritten files: {quiet:.1f} s without load, {loaded:.1f} s under /health load"
      f" (ratio {loaded / quiet:.2f})")
PY
