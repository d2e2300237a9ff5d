#!/usr/bin/env python3
"""Fake chat-completion servers for VexTalk tests (Python standard library only).

Answers the Ollama routes POST /api/chat and GET /api/tags, the OpenAI-compatible
POST [prefix]/v1/chat/completions, and static files from --static. Binds 127.0.0.1 on a
free port and prints "LISTENING <port>" as its first line.

  fake_server.py [--scenario FILE] [--log FILE] [--static DIR] [--tls-cert PEM --tls-key PEM]

A scenario is JSON: {"routes": {"POST /api/chat": [response, ...]}}; each route answers its
responses in turn, the last one repeating. A response has: "status" (200), "headers" ({}),
"head_delay" (seconds before the head), "lines" (body lines; {"hex": "..."} for raw bytes) or "transcript" (a file of
lines, relative to the scenario), "line_delay" (seconds between lines), "write" ("line":
one write per line, "split:N": writes of N bytes, "all": one write), "line_end" ("lf" or
"crlf") and "ending" ("normal", "cut": close in the middle of the last line, "stall": keep
the connection open, without answering more, until the client goes), "hold" ({"after": N,
"until_file": NAME}: after N lines, wait until the file NAME, relative to the scenario,
exists; for a test that reads what the client shows mid-stream). A response with
"body_file" (relative to the scenario) sends that file's bytes whole, without chunks, under a
"Content-Length" of "content_length" (default: the true length) and then closes the
connection, so a body may be longer or shorter than its head says. A redirect is a status
with a "Location" header.
Without a scenario the routes answer plausibly: the requested model echoed, a short reply
streamed word by word. Each request adds one JSON line to --log: method, path, headers,
raw body, parsed body and whether the client closed before the response was complete.
"""
import argparse
import json
import os
import select
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

REPLY_WORDS = ["Hello", " from", " the", " fake", " server."]
STALL_LIMIT_SECONDS = 60


def now_iso():
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime()) + ".000000Z"


class Scenario:
    def __init__(self, path):
        self.routes = {}
        self.base = os.path.dirname(os.path.abspath(path)) if path else "."
        self.lock = threading.Lock()
        if path:
            with open(path, encoding="utf-8") as f:
                self.routes = {k: list(v) for k, v in json.load(f).get("routes", {}).items()}

    def next_response(self, key):
        with self.lock:
            queue = self.routes.get(key)
            if not queue:
                return None
            return queue.pop(0) if len(queue) > 1 else queue[0]


def ollama_chat(body):
    model = body.get("model", "llama3")
    stats = {"total_duration": 1200000, "load_duration": 100000, "prompt_eval_count": 12,
             "prompt_eval_duration": 300000, "eval_count": len(REPLY_WORDS), "eval_duration": 800000}
    if body.get("stream", True) is False:
        return 200, "application/json", [json.dumps(dict(
            {"model": model, "created_at": now_iso(),
             "message": {"role": "assistant", "content": "".join(REPLY_WORDS)},
             "done": True, "done_reason": "stop"}, **stats))]
    lines = [json.dumps({"model": model, "created_at": now_iso(),
                         "message": {"role": "assistant", "content": w}, "done": False}) for w in REPLY_WORDS]
    lines.append(json.dumps(dict({"model": model, "created_at": now_iso(),
                                  "message": {"role": "assistant", "content": ""},
                                  "done": True, "done_reason": "stop"}, **stats)))
    return 200, "application/x-ndjson", lines


def ollama_tags():
    return 200, "application/json", [json.dumps({"models": [{
        "name": "llama3:latest", "model": "llama3:latest", "modified_at": "2024-05-01T12:00:00Z",
        "size": 4661224676, "digest": "365c0bd3c000a25d28ddbf732fe1c6add414de7275464c4e4d1c3b5fcb5d8ad1",
        "details": {"format": "gguf", "family": "llama", "parameter_size": "8.0B", "quantization_level": "Q4_0"}}]})]


def openai_chat(body):
    model = body.get("model", "gpt-4o-mini")
    created = int(time.time())
    if not body.get("stream", False):
        return 200, "application/json", [json.dumps({
            "id": "chatcmpl-fake", "object": "chat.completion", "created": created, "model": model,
            "choices": [{"index": 0, "message": {"role": "assistant", "content": "".join(REPLY_WORDS)},
                         "finish_reason": "stop"}],
            "usage": {"prompt_tokens": 12, "completion_tokens": len(REPLY_WORDS), "total_tokens": 12 + len(REPLY_WORDS)}})]

    def chunk(delta, finish=None):
        return "data: " + json.dumps({"id": "chatcmpl-fake", "object": "chat.completion.chunk", "created": created,
                                      "model": model, "choices": [{"index": 0, "delta": delta,
                                                                   "finish_reason": finish}]})
    lines = [": keep-alive", "", chunk({"role": "assistant", "content": ""}), ""]
    for word in REPLY_WORDS:
        lines += [chunk({"content": word}), ""]
    lines += [chunk({}, "stop"), "", "data: [DONE]", ""]
    return 200, "text/event-stream", lines


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeServer/1"

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        self.handle_request("GET")

    def do_POST(self):
        self.handle_request("POST")

    def handle_request(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        try:
            parsed = json.loads(raw) if raw else None
        except ValueError:
            parsed = None
        complete = False
        try:
            complete = self.answer(method, parsed if isinstance(parsed, dict) else {})
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            complete = False
        self.server.log_request_line({
            "method": method, "path": self.path, "headers": dict(self.headers.items()),
            "body": raw.decode("utf-8", "replace"), "json": parsed, "client_closed": not complete})
        if not complete:
            self.close_connection = True

    def answer(self, method, body):
        path = self.path.split("?", 1)[0]
        scripted = self.server.scenario.next_response(f"{method} {path}")
        if scripted is not None:
            return self.send_scripted(scripted)
        if method == "POST" and path == "/api/chat":
            return self.send_lines(*ollama_chat(body))
        if method == "GET" and path == "/api/tags":
            return self.send_lines(*ollama_tags())
        if method == "POST" and path.endswith("/v1/chat/completions"):
            return self.send_lines(*openai_chat(body))
        if method == "GET" and self.server.static_dir:
            target = os.path.realpath(os.path.join(self.server.static_dir, path.lstrip("/")))
            if target.startswith(self.server.static_dir + os.sep) and os.path.isfile(target):
                with open(target, "rb") as f:
                    return self.send_bytes(200, "application/octet-stream", f.read())
        return self.send_lines(404, "application/json", [json.dumps({"error": f"no route {method} {path}"})])

    def send_bytes(self, status, content_type, data):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()
        return True

    def send_lines(self, status, content_type, lines, **options):
        return self.send_scripted(dict({"status": status, "headers": {"Content-Type": content_type},
                                        "lines": lines}, **options))

    def send_scripted(self, response):
        if "body_file" in response:
            return self.send_file_body(response)
        lines = response.get("lines")
        if lines is None and "transcript" in response:
            with open(os.path.join(self.server.scenario.base, response["transcript"]), encoding="utf-8") as f:
                lines = f.read().splitlines()
        lines = lines or []
        time.sleep(float(response.get("head_delay", 0)))
        self.send_response(int(response.get("status", 200)))
        headers = dict(response.get("headers", {}))
        headers.setdefault("Content-Type", "application/json")
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        end = "\r\n" if response.get("line_end") == "crlf" else "\n"
        ending = response.get("ending", "normal")
        data = [(bytes.fromhex(line["hex"]) if isinstance(line, dict) else line.encode("utf-8")) + end.encode()
                for line in lines]
        if ending == "cut" and data:
            data[-1] = data[-1][: max(1, len(data[-1]) // 2)]
        mode = response.get("write", "line")
        delay = float(response.get("line_delay", 0))
        if mode == "all":
            self.write_chunk(b"".join(data))
        else:
            size = int(mode.split(":", 1)[1]) if mode.startswith("split:") else 0
            hold = response.get("hold")
            for index, piece in enumerate(data):
                if hold and index == int(hold["after"]):
                    self.wait_for_file(os.path.join(self.server.scenario.base, hold["until_file"]))
                if index and delay:
                    time.sleep(delay)
                if size:
                    for start in range(0, len(piece), size):
                        self.write_chunk(piece[start:start + size])
                else:
                    self.write_chunk(piece)
        if ending == "cut":
            self.connection.shutdown(socket.SHUT_RDWR)
            return False
        if ending == "stall":
            return self.wait_for_client_to_go()
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()
        return True

    def send_file_body(self, response):
        with open(os.path.join(self.server.scenario.base, response["body_file"]), "rb") as f:
            data = f.read()
        announced = int(response.get("content_length", len(data)))
        self.send_response(int(response.get("status", 200)))
        headers = dict(response.get("headers", {}))
        headers.setdefault("Content-Type", "application/octet-stream")
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(announced))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()
        self.close_connection = True
        return True

    def write_chunk(self, data):
        if data:
            self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            self.wfile.flush()

    def wait_for_file(self, path):
        deadline = time.monotonic() + STALL_LIMIT_SECONDS
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.05)

    def wait_for_client_to_go(self):
        deadline = time.monotonic() + STALL_LIMIT_SECONDS
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.connection], [], [], 0.1)
            if ready and not self.connection.recv(4096):
                return False
        return False


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, args):
        super().__init__(("127.0.0.1", 0), Handler)
        self.scenario = Scenario(args.scenario)
        self.static_dir = os.path.realpath(args.static) if args.static else None
        self.log_file = open(args.log, "a", encoding="utf-8") if args.log else None
        self.log_lock = threading.Lock()
        if args.tls_cert:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(args.tls_cert, args.tls_key)
            self.socket = context.wrap_socket(self.socket, server_side=True)

    def log_request_line(self, entry):
        if self.log_file:
            with self.log_lock:
                self.log_file.write(json.dumps(entry) + "\n")
                self.log_file.flush()


def main():
    parser = argparse.ArgumentParser(description="Fake chat-completion servers for tests")
    parser.add_argument("--scenario")
    parser.add_argument("--log")
    parser.add_argument("--static")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    args = parser.parse_args()
    server = Server(args)
    print(f"LISTENING {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
