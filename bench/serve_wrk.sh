#!/usr/bin/env bash
# `vexdig serve` under wrk on a store of about 100,000 chunks:
#   1. POST /search and GET /health at rest: requests/s, p50, p99; against the same search
#      made in process with the store and model loaded (build/bench/search_latency), the
#      reference for what the HTTP layer and its locks add;
#   2. a batch of changed files re-indexed and the index rebuilt, on an idle server, at rest,
#      under a paced /health load (wrk, 4 connections that each wait 2 ms before their next
#      request: at most 2,000 requests/s, far above any real monitor and far below what the
#      server answers) and under a saturating one (wrk as in 1, taking every processor it
#      can); ROUNDS rounds in turn, medians. A batch is timed from the watcher's first line of
#      it to its "Index updated" line, both stamped as the server prints them, in two parts:
#      reading, chunking and embedding the files, then the store's transaction. The load
#      starts a second before the files are written and stops once the batch is done; its
#      max latency shows the longest a /health request waited. Ratios: each loaded batch over the batch at
#      rest, and /health's p99 during the saturating batches over its p99 at rest (neither
#      side may starve the other).
#
#   bench/serve_wrk.sh [FILES] [FUNCTIONS_PER_FILE] [SECONDS] [ROUNDS]   (defaults: 2000, 50, 20, 3)
# Needs build/vexdig/vexdig, build/bench/search_latency, the fixture model cache
# (build/corvane/fixtures/model-cache, or CORVANE_CACHE_DIR) and wrk (Debian's package).
set -euo pipefail

root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
files=${1:-2000}
functions=${2:-50}
seconds=${3:-20}
rounds=${4:-3}
vexdig=${VEXDIG:-$root_dir/build/vexdig/vexdig}
driver=${SEARCH_LATENCY:-$root_dir/build/bench/search_latency}
export CORVANE_CACHE_DIR=${CORVANE_CACHE_DIR:-$root_dir/build/corvane/fixtures/model-cache}
export HF_ENDPOINT=http://127.0.0.1:9  # never the network
command -v wrk >/dev/null 2>&1 || { echo "serve_wrk: wrk is not installed (scripts/bootstrap.sh installs it)" >&2; exit 1; }
[ -x "$vexdig" ] || { echo "serve_wrk: $vexdig not built" >&2; exit 1; }
[ -x "$driver" ] || { echo "serve_wrk: $driver not built (-DVEXDIG_BUILD_BENCH=ON)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$vexdig" "$driver" "$work" "$files" "$functions" "$seconds" "$rounds" <<'PY'
import atexit, json, os, random, re, signal, socket, statistics, subprocess, sys, threading, time, urllib.request

vexdig, driver, work = sys.argv[1], sys.argv[2], sys.argv[3]
files, functions, seconds, rounds = (int(value) for value in sys.argv[4:8])
project = os.path.join(work, "project")
os.makedirs(os.path.join(project, "src"))
words = ("parse config file read write buffer cache index search query token stream socket server "
         "client request response error handle open close insert delete update merge sort filter map "
         "vector tree node graph path load save commit batch queue thread lock").split()
rng = random.Random(7)

def write_module(f, salt="", folder=os.path.join(project, "src")):
    with open(os.path.join(folder, f"module_{f}.rs"), "w") as out:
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
started = time.time()
server = subprocess.Popen([vexdig, "serve", project, "--port", str(port)], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
atexit.register(server.kill)
printed = []  # (time.monotonic() as read, line) for every line of the server's output
printed_lock = threading.Lock()

def read_output():
    with open(log_path, "w") as log:
        for raw in server.stdout:
            line = raw.decode("utf-8", "replace")
            stamp = time.monotonic()
            with printed_lock:
                printed.append((stamp, line))
            log.write(line)
            log.flush()

threading.Thread(target=read_output, daemon=True).start()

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

paced_script = os.path.join(work, "paced.lua")
with open(paced_script, "w") as out:
    out.write("function delay()\n  return 2\nend\n")  # ms before each next request of a connection

saturating = ["-t2", "-c8"]
paced = ["-t1", "-c4", "-s", paced_script]

def start_wrk(path, duration, script=None, load=saturating):
    # A request is given a minute before wrk counts it as timed out instead of timing it.
    command = ["wrk", *load, f"-d{duration}s", "--timeout", "60s", "--latency", "-H", f"Host: 127.0.0.1:{port}"]
    if script:
        command += ["-s", script]
    return subprocess.Popen(command + [base + path], stdout=subprocess.PIPE, text=True)

def wrk_result(process):
    text, _ = process.communicate()
    if process.returncode != 0:
        sys.exit("serve_wrk: wrk failed:\n" + text)
    def millis(pattern):
        match = re.search(rf"^\s+{pattern}([\d.]+)(us|ms|s)\b", text, re.M)
        value, unit = float(match.group(1)), match.group(2)
        return value / 1000 if unit == "us" else value * 1000 if unit == "s" else value
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
    return {"rate": rate, "p50": millis(r"50%\s+"), "p99": millis(r"99%\s+"), "max": millis(r"Latency\s+\S+\s+\S+\s+"),
            "non2xx": int(errors.group(1)) if errors else 0}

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

def server_ticks():
    fields = open(f"/proc/{server.pid}/stat").read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime

def wait_idle():
    """Until the server used at most 5 % of a processor in a second (at most a minute)."""
    most = os.sysconf("SC_CLK_TCK") // 20
    last = server_ticks()
    for _ in range(60):
        time.sleep(1)
        now = server_ticks()
        if now - last <= most:
            return
        last = now

def batch(round_number, load=None):
    """Rewrites a tenth of the files on an idle server, under the wrk `load` if given; gives
    the times from the watcher's first line of the batch to its "Rebuilding index" line (the
    files read, chunked and embedded) and on to its "Index updated" line (the store's
    transaction), and the figures of the load."""
    wanted = len(range(0, files, 10))
    wait_idle()
    process = start_wrk("/health", 1800, load=load) if load else None
    if process:
        time.sleep(1)
    # Written beside the project and moved in at once, so that the watcher sees the files
    # change within a few milliseconds however slowly they are written.
    staging = os.path.join(work, "staging")
    os.makedirs(staging, exist_ok=True)
    for f in range(0, files, 10):
        write_module(f, salt=f"_r{round_number}", folder=staging)
    with printed_lock:
        first = len(printed)
    begin = time.monotonic()
    for f in range(0, files, 10):
        os.replace(os.path.join(staging, f"module_{f}.rs"), os.path.join(project, "src", f"module_{f}.rs"))
    detected = re.compile(r"📁 (\d+) file change\(s\) detected$")
    while True:
        with printed_lock:
            lines = printed[first:]
        starts = [(n, stamp, int(match.group(1))) for n, (stamp, line) in enumerate(lines)
                  if (match := detected.match(line.rstrip("\n")))]
        if sum(count for _, _, count in starts) >= wanted:
            done = [stamp for stamp, line in lines[starts[-1][0]:] if line == "  ✅ Index updated\n"]
            store = [stamp for stamp, line in lines[starts[-1][0]:] if line == "  🔨 Rebuilding index...\n"]
            if done:
                break
        if server.poll() is not None:
            sys.exit("serve_wrk: the server ended; see the log:\n" + open(log_path).read()[-2000:])
        if time.monotonic() - begin > 1800:
            sys.exit("serve_wrk: the batch did not finish in 30 minutes")
        time.sleep(0.01)
    took = (store[0] - starts[0][1], done[0] - store[0], len(starts))
    if not process:
        return took, None
    process.send_signal(signal.SIGINT)
    return took, wrk_result(process)

kinds = {"at rest": None, "paced /health": paced, "saturating /health": saturating}
times = {kind: [] for kind in kinds}
loads = {kind: [] for kind in kinds}
round_number = 0
for r in range(rounds):
    order = list(kinds)[r % 3:] + list(kinds)[:r % 3]
    for kind in order:
        round_number += 1
        took, during = batch(round_number, kinds[kind])
        times[kind].append(took)
        if during:
            loads[kind].append(during)

def medians(kind):
    return [statistics.median(took[part] for took in times[kind]) for part in (0, 1)]

rest = sum(medians("at rest"))
print(f"batch of {len(range(0, files, 10))} rewritten files, watcher's first line to index updated"
      f" (embedding + store transaction), median of {rounds}:")
for kind in kinds:
    embedding, store = medians(kind)
    line = f"  {kind:20} {embedding + store:6.2f} s ({embedding:.2f} + {store:.2f})"
    line += "  runs " + " ".join(f"{took[0] + took[1]:.2f}" for took in times[kind])
    if any(took[2] > 1 for took in times[kind]):
        line += "  (some taken by the watcher in several batches: " + " ".join(str(took[2]) for took in times[kind]) + ")"
    if loads[kind]:
        line += f"   /health {statistics.median(result['rate'] for result in loads[kind]):.0f} req/s"
        line += f", max {max(result['max'] for result in loads[kind]):.0f} ms"
        line += f"   ratio {(embedding + store) / rest:.2f}"
    print(line)
flood = loads["saturating /health"]
p50 = statistics.median(result["p50"] for result in flood)
p99 = statistics.median(result["p99"] for result in flood)
non2xx = sum(result["non2xx"] for result in flood + loads["paced /health"])
print(f"GET /health during the saturating batches: p50 {p50:.2f} ms, p99 {p99:.2f} ms;"
      f" ratio over at rest: p50 {p50 / health['p50']:.2f}   p99 {p99 / health['p99']:.2f}"
      + (f"   non-2xx {non2xx}" if non2xx else ""))
PY
