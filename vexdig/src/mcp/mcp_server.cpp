/*
 * Serves JSON-RPC messages read line by line, with one reading thread and a small worker pool. The
 * handshake is answered on the reading thread before the pool exists. After that the reading
 * thread parses each line, records its requests and cancellations, and submits the message as one
 * job; a worker computes the answer and writes it. The two sides share the table of pending
 * requests, which decides whether an answer is still wanted. At the end of the input the pool is
 * drained before read errors or an incomplete initialisation are reported.
 */
#include "mcp/mcp_server.h"

#include <fmt/format.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/json_read.h"
#include "mcp/rpc_error.h"

namespace vexdig::mcp {
namespace {

using nlohmann::json;

// Up to four input lines are worked on at once, so answers can leave in another order than their
// requests came; the id ties them together.
constexpr std::size_t kWorkers = 4;
// The code JSON-RPC 2.0 reserves for internal errors, used here for exceptions that carry no code
// of their own.
constexpr int kInternalError = -32603;

// Lines of the input, without their line end ("\n" or "\r\n").
class LineReader {
 public:
  explicit LineReader(std::FILE* input) : input_(input) {}
  // getline allocates and grows the buffer with malloc, so it is released with free. Copying is
  // deleted because two readers would free the same buffer.
  ~LineReader() { std::free(buffer_); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  std::optional<std::string> next() {
    const ssize_t length = ::getline(&buffer_, &capacity_, input_);
    if (length < 0) {
      // errno is saved at once, since later calls may overwrite it before check() reports it. A
      // plain end of input leaves error_ at 0.
      if (std::ferror(input_)) error_ = errno;
      return std::nullopt;
    }
    // Built from the returned length, so a zero byte inside the line does not cut it short.
    std::string line(buffer_, static_cast<std::size_t>(length));
    if (line.ends_with('\n')) line.pop_back();
    if (line.ends_with('\r')) line.pop_back();
    return line;
  }

  // Throws when the input ended by a read error rather than its end.
  void check() const {
    if (error_ != 0)
      throw Error(fmt::format("Failed to read standard input: {}", std::generic_category().message(error_)));
  }

 private:
  std::FILE* input_;
  char* buffer_ = nullptr;
  std::size_t capacity_ = 0;
  int error_ = 0;
};

// Runs jobs on a few threads; the destructor waits until every submitted job has run.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  }
  ~WorkerPool() {
    {
      // The flag changes under the lock so that a worker cannot test the condition, miss the
      // change and then sleep through the notification.
      const std::lock_guard lock(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> job) {
    {
      const std::lock_guard lock(lock_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(lock_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // The wait ends with an empty queue only when the pool is stopping, so jobs still queued
        // at that point are run before the threads leave.
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Runs without the lock, so other workers can take jobs meanwhile. A job must deal with its
      // own exceptions: one that escapes a thread's function ends the process.
      job();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  // Declared last so that the lock, the condition, the queue and the flag exist before the first
  // thread uses them.
  std::vector<std::thread> threads_;
};

// Requests read but not answered yet, and which of them the client cancelled.
class PendingRequests {
 public:
  void add(const std::string& key) {
    const std::lock_guard lock(lock_);
    pending_.insert(key);
  }
  void cancel(const std::string& key) {
    const std::lock_guard lock(lock_);
    // An id that is unknown or already answered is ignored; otherwise it would stay in cancelled_
    // and suppress a later request that reuses it.
    if (pending_.contains(key)) cancelled_.insert(key);
  }
  [[nodiscard]] bool cancelled(const std::string& key) const {
    const std::lock_guard lock(lock_);
    return cancelled_.contains(key);
  }
  // Forgets the request; true when it was cancelled.
  bool finish(const std::string& key) {
    const std::lock_guard lock(lock_);
    pending_.erase(key);
    return cancelled_.erase(key) > 0;
  }

 private:
  mutable std::mutex lock_;
  std::set<std::string> pending_;
  std::set<std::string> cancelled_;
};

json error_response(const json& id, int code, const std::string& message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

// Null, fractional and structured ids are refused, so a message with "id": null is neither a
// request nor a notification and gets an error from answer().
bool valid_id(const json& id) {
  return id.is_string() || id.is_number_integer();
}

// The order of the tests matters: value() throws on anything but an object, and operator[] on a
// const object requires the key to exist.
bool is_request(const json& message) {
  return message.is_object() && message.value("jsonrpc", json()) == "2.0" && message.contains("method") &&
         message["method"].is_string() && message.contains("id") && valid_id(message["id"]);
}

bool is_notification(const json& message, std::string_view method) {
  return message.is_object() && !message.contains("id") && message.value("method", json()) == method;
}

// True when the message, or a member of a batch, is the client's "initialized" notification.
bool holds_initialized(const json& message) {
  if (message.is_array()) {
    for (const json& member : message) {
      if (holds_initialized(member)) return true;
    }
    return false;
  }
  return is_notification(message, "notifications/initialized");
}

// Keys are the ids as JSON text, which keeps the number 1 (1) apart from the string "1" (with its
// quotes). Batch members are taken in order, so a cancellation works on requests that stand before
// it.
void note_cancellations(const json& message, PendingRequests& pending) {
  if (message.is_array()) {
    for (const json& member : message) note_cancellations(member, pending);
  } else if (is_notification(message, "notifications/cancelled")) {
    const json params = message.value("params", json::object());
    if (params.is_object() && params.contains("requestId")) pending.cancel(params["requestId"].dump());
  } else if (is_request(message)) {
    pending.add(message["id"].dump());
  }
}

// The answer to one message: a response for a request (nothing once it was cancelled), an
// error for a malformed message, nothing for notifications and for responses (this server
// sends no requests of its own).
std::optional<json> answer(McpService& service, const json& message, PendingRequests& pending) {
  if (is_request(message)) {
    const json& id = message["id"];
    const std::string key = id.dump();
    std::optional<json> response;
    // A request cancelled while it waited in the queue is never started.
    if (!pending.cancelled(key)) {
      try {
        response = json{
            {"jsonrpc", "2.0"},
            {"id", id},
            {"result", service.handle_request(message["method"].get<std::string>(), message.value("params", json()))}};
      } catch (const RpcError& e) {
        response = error_response(id, e.code(), e.what());
      } catch (const std::exception& e) {
        response = error_response(id, kInternalError, e.what());
      }
    }
    // Cancellation is looked up again because it may have arrived during the work, whose result is
    // then dropped. Looking up and forgetting happen under one lock, so a later cancellation finds
    // nothing pending.
    if (pending.finish(key)) return std::nullopt;
    return response;
  }
  if (message.is_object() && message.contains("method") && message["method"].is_string() && !message.contains("id") &&
      message.value("jsonrpc", json()) == "2.0") {
    return std::nullopt;  // a notification
  }
  if (message.is_object() && !message.contains("method") && message.contains("id") &&
      (message.contains("result") || message.contains("error"))) {
    return std::nullopt;  // a response
  }
  // The error repeats the sender's id when it is usable and carries null otherwise.
  const json id = message.is_object() && message.contains("id") && valid_id(message["id"]) ? message["id"] : json();
  return error_response(id, kInvalidRequest, "Invalid Request");
}

// The answer to one input line's message or batch.
std::optional<json> answer_line(McpService& service, const json& message, PendingRequests& pending) {
  if (!message.is_array()) return answer(service, message, pending);
  if (message.empty()) return error_response(json(), kInvalidRequest, "Invalid Request: empty batch");
  json responses = json::array();
  // Members run one after another in the same job, and their responses leave together as one
  // array. A batch of notifications alone yields no output, not an empty array.
  for (const json& member : message) {
    if (std::optional<json> response = answer(service, member, pending)) responses.push_back(std::move(*response));
  }
  if (responses.empty()) return std::nullopt;
  return responses;
}

// One input line's message; nullopt with `refusal` set to the error answer (without id)
// when the line is no JSON, or nests deeper than the limit (refused before any of it is built).
std::optional<json> parse(const std::string& line, json* refusal) {
  if (too_deep_at(line)) {
    *refusal = error_response(json(), kInvalidRequest,
                              fmt::format("Invalid Request: nested deeper than {} levels", kMaxJsonDepth));
    return std::nullopt;
  }
  try {
    return parse_json(line);
  } catch (const Error& e) {
    *refusal = error_response(json(), kParseError, std::string("Parse error: ") + e.what());
    return std::nullopt;
  }
}

bool blank(const std::string& line) {
  return line.find_first_not_of(" \t") == std::string::npos;
}

void handshake(McpService& service, LineReader& reader, ProtocolOutput& output) {
  std::optional<std::string> line;
  do {
    line = reader.next();
  } while (line && blank(*line));
  // Checked before the test for a missing line, so that a read error is not reported as an early
  // end of the input.
  reader.check();
  if (!line) throw Error("The input ended before the client sent the initialize request");
  json refusal;
  const std::optional<json> message = parse(*line, &refusal);
  if (!message) {
    // Failures before the handshake end the server by exception; no error response is sent for
    // them.
    throw Error(fmt::format("The first message is not valid JSON: {}", refusal["error"]["message"].get<std::string>()));
  }
  if (!is_request(*message) || (*message)["method"] != "initialize") {
    throw Error("The first message is not an initialize request");
  }
  output.write({{"jsonrpc", "2.0"},
                {"id", (*message)["id"]},
                {"result", service.handle_request("initialize", message->value("params", json()))}});
}

}  // namespace

void serve(McpService& service, std::FILE* input, ProtocolOutput& output, const std::function<void()>& on_ready) {
  LineReader reader(input);
  handshake(service, reader, output);
  bool ready = false;
  {
    // Declared before the pool and therefore destroyed after it: the pool's destructor joins the
    // workers while the table they refer to still exists.
    PendingRequests pending;
    WorkerPool workers(kWorkers);
    while (!output.closed()) {
      const std::optional<std::string> line = reader.next();
      if (!line) break;
      if (blank(*line)) continue;
      json refusal;
      std::optional<json> message = parse(*line, &refusal);
      if (!message) {
        // Written straight from the reading thread, so it can overtake answers to earlier lines.
        output.write(refusal);
        continue;
      }
      // Runs on_ready at most once. Requests that arrive earlier are still accepted, not held
      // back.
      if (!ready && holds_initialized(*message)) {
        ready = true;
        on_ready();
      }
      // Done here and not in the job: a request must be registered before the next line can cancel
      // it, and a cancellation must take effect even while every worker is busy.
      note_cancellations(*message, pending);
      workers.submit([&service, &output, &pending, message = std::move(*message)] {
        if (std::optional<json> response = answer_line(service, message, pending)) output.write(*response);
      });
    }
  }
  // Placed after the block, so requests read before a failure have been processed by the time it
  // is thrown.
  reader.check();
  if (!ready && !output.closed()) throw Error("The input ended before the client completed initialization");
}

}  // namespace vexdig::mcp
