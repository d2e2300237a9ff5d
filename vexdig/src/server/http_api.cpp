#include "server/http_api.h"

#include <fmt/format.h>
#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "common/error.h"
#include "server/api_responses.h"

namespace vexdig {
namespace {

vectordb::StoreStats stats_or_empty(const vectordb::VectorStore& store) {
  try {
    return store.stats();
  } catch (const std::exception&) {
    return {};
  }
}

HttpAnswer text_answer(int status, std::string body) {
  return {status, std::string(kTextType), std::move(body)};
}

void send(httplib::Response& res, const HttpAnswer& answer) {
  res.status = answer.status;
  res.set_content(answer.body, answer.content_type.c_str());
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

HttpAnswer health_handler(const ServerState& state) {
  HealthResponse response;
  {
    const auto store = state.store.read();
    const vectordb::StoreStats stats = stats_or_empty(*store);
    response.indexed_files = stats.total_files;
    response.indexed_chunks = stats.total_chunks;
    response.model = state.file_meta.read()->model_name;
  }
  return {200, std::string(kJsonType), to_json(response)};
}

HttpAnswer status_handler(const ServerState& state) {
  StatusResponse response;
  {
    const auto store = state.store.read();
    const vectordb::StoreStats stats = stats_or_empty(*store);
    response.files = stats.total_files;
    response.chunks = stats.total_chunks;
    response.indexed = stats.indexed;
    const auto file_meta = state.file_meta.read();
    response.model = file_meta->model_name;
    response.dimensions = file_meta->dimensions;
  }
  return {200, std::string(kJsonType), to_json(response)};
}

HttpAnswer search_handler(ServerState& state, const SearchRequest& request) {
  const auto started = std::chrono::steady_clock::now();
  try {
    const std::vector<float> query = state.embedding_service.lock()->embed_query(request.query);
    SearchResponse response;
    response.query = request.query;
    {
      const auto store = state.store.read();
      const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(request.limit, store->chunk_count()));
      for (vectordb::VectorHit& hit : vectordb::search_answer(*store, query, limit)) {
        if (request.path && hit.metadata.path.find(*request.path) == std::string::npos) continue;
        response.results.push_back({relative_result_path(hit.metadata.path, state.root),
                                    cut_result_content(hit.metadata.content), hit.metadata.start_line,
                                    hit.metadata.end_line, std::move(hit.metadata.kind), hit.score});
      }
      const auto elapsed = std::chrono::steady_clock::now() - started;
      response.took_ms = static_cast<std::uint64_t>(
          std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    }
    return {200, std::string(kJsonType), to_json(response)};
  } catch (const std::exception& e) {
    return text_answer(500, e.what());
  }
}

bool is_allowed_host(std::string_view host, std::uint16_t port) {
  const std::string name = lowered(host);
  for (const std::string_view allowed : {"127.0.0.1", "localhost"}) {
    if (name == fmt::format("{}:{}", allowed, port)) return true;
    if (port == 80 && name == allowed) return true;
  }
  return false;
}

struct HttpServer::Impl {
  std::shared_ptr<ServerState> state;
  httplib::Server server;
  int port = -1;
};

HttpServer::HttpServer(std::shared_ptr<ServerState> state) : impl_(std::make_unique<Impl>()) {
  impl_->state = std::move(state);
  httplib::Server& server = impl_->server;
  Impl* impl = impl_.get();

  server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  // Address reuse for a quick restart, but never a second listener on a busy port.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    (void)::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_payload_max_length(kMaxBodyBytes);
  server.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
    if (is_allowed_host(req.get_header_value("Host"), static_cast<std::uint16_t>(impl->port))) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    send(res, text_answer(403, "Forbidden: the Host header does not name this local server"));
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
    std::string message = "Internal error";
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
    send(res, text_answer(500, message));
  });

  server.Get("/health",
             [impl](const httplib::Request&, httplib::Response& res) { send(res, health_handler(*impl->state)); });
  server.Get("/status",
             [impl](const httplib::Request&, httplib::Response& res) { send(res, status_handler(*impl->state)); });
  server.Post("/search",
              [impl](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                const std::string content_type = req.get_header_value("Content-Type");
                if (!req.has_header("Content-Type") || !is_json_content_type(content_type)) {
                  res.set_header("Connection", "close");
                  send(res, text_answer(415, unsupported_media_type().body));
                  return;
                }
                std::string body;
                bool too_large = false;
                const bool read = reader([&](const char* data, std::size_t length) {
                  if (body.size() + length > kMaxBodyBytes) {
                    too_large = true;
                    return false;
                  }
                  body.append(data, length);
                  return true;
                });
                if (!read || too_large) {
                  too_large = too_large || res.status == 413;
                  res.set_header("Connection", "close");
                  const Rejection rejection = body_not_buffered(
                      too_large ? "length limit exceeded" : "error reading a body from connection", too_large);
                  send(res, text_answer(rejection.status, rejection.body));
                  return;
                }
                const SearchRequestOutcome outcome = extract_search_request(content_type, body);
                if (const auto* rejection = std::get_if<Rejection>(&outcome)) {
                  send(res, text_answer(rejection->status, rejection->body));
                  return;
                }
                send(res, search_handler(*impl->state, std::get<SearchRequest>(outcome)));
              });

  const auto not_allowed = [](std::string_view allow) {
    return [allow = std::string(allow)](const httplib::Request&, httplib::Response& res) {
      res.status = 405;
      res.set_header("Allow", allow);
    };
  };
  for (const char* path : {"/health", "/status"}) {
    server.Post(path, not_allowed("GET,HEAD"));
    server.Put(path, not_allowed("GET,HEAD"));
    server.Patch(path, not_allowed("GET,HEAD"));
    server.Delete(path, not_allowed("GET,HEAD"));
    server.Options(path, not_allowed("GET,HEAD"));
  }
  server.Get("/search", not_allowed("POST"));
  server.Put("/search", not_allowed("POST"));
  server.Patch("/search", not_allowed("POST"));
  server.Delete("/search", not_allowed("POST"));
  server.Options("/search", not_allowed("POST"));
}

HttpServer::~HttpServer() {
  impl_->server.stop();
}

void HttpServer::bind(std::uint16_t port) {
  errno = 0;
  httplib::Server& server = impl_->server;
  const bool bound =
      port == 0 ? (impl_->port = server.bind_to_any_port("127.0.0.1")) > 0 : server.bind_to_port("127.0.0.1", port);
  if (!bound) {
    const int code = errno;
    if (code == 0) throw Error(fmt::format("Failed to listen on 127.0.0.1:{}", port));
    throw Error(fmt::format("{} (os error {})", std::generic_category().message(code), code));
  }
  if (port != 0) impl_->port = port;
}

std::uint16_t HttpServer::port() const {
  return static_cast<std::uint16_t>(impl_->port);
}

void HttpServer::serve() {
  if (!impl_->server.listen_after_bind()) throw Error("The HTTP server stopped accepting connections");
}

void HttpServer::stop() {
  impl_->server.stop();
}

}  // namespace vexdig
