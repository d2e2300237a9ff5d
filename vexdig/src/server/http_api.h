// The HTTP API of `vexdig serve`: GET /health, GET /status and POST /search over the shared
// ServerState, on 127.0.0.1 only.
//
//   HttpServer server;
//   server.bind(4444);   // throws with the system's error, e.g. when the port is in use
//   server.serve(state); // until stop()
//
// Every request whose Host header is not "127.0.0.1:PORT" or "localhost:PORT" is answered
// 403, so a web page cannot reach the API through a rebound DNS name. Unknown paths get 404
// and other methods on the three paths 405, both with empty bodies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server/search_request.h"
#include "server/server_state.h"

namespace vexdig {

struct HttpAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
};

inline constexpr std::string_view kJsonType = "application/json";
inline constexpr std::string_view kTextType = "text/plain; charset=utf-8";

// 200 with the health object; failing statistics count as an empty store.
[[nodiscard]] HttpAnswer health_handler(const ServerState& state);
// 200 with the status object.
[[nodiscard]] HttpAnswer status_handler(const ServerState& state);
// 200 with the hits nearest first, or 500 with the failing step's message as plain text.
// `limit` is clamped to the number of stored chunks.
[[nodiscard]] HttpAnswer search_handler(ServerState& state, const SearchRequest& request);

// Whether `host` (the Host header) names the loopback server on `port`.
[[nodiscard]] bool is_allowed_host(std::string_view host, std::uint16_t port);

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on 127.0.0.1:`port` (0: a free port). Throws vexdig::Error with the system's text.
  void bind(std::uint16_t port);
  [[nodiscard]] bool bound() const;
  // The port listened on; valid once bound.
  [[nodiscard]] std::uint16_t port() const;
  // Answers requests over `state` until stop(); throws vexdig::Error when not bound.
  void serve(std::shared_ptr<ServerState> state);
  // Ends serve(); callable from any thread.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vexdig
