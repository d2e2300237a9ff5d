/*
 * Serves /health, /status and /search over HTTP on the loopback address. The handlers turn the
 * server state into answers; a Session per connection reads a header, reads a body where one is
 * needed, writes the answer, then starts over or closes. Whatever can be decided from the header
 * is answered before the body is read. Pending callbacks hold a shared_ptr to their session, which
 * keeps it alive between steps. bind must succeed before serve, which blocks its caller until the
 * io_context stops.
 */
#include "server/http_api.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "common/error.h"
#include "server/api_responses.h"

namespace vexdig {
namespace {

// The statistics of the store's last commit; failing statistics count as an empty store.
vectordb::StoreStats committed_stats(const ServerState& state, bool indexed) {
  try {
    const vectordb::ChunkCounts counts = state.counts.read();
    return {.total_chunks = counts.chunks, .total_files = counts.files, .indexed = indexed};
  } catch (const std::exception&) {
    // The caller's indexed flag is dropped here along with the counts.
    return {};
  }
}

HttpAnswer text_answer(int status, std::string body) {
  return {status, std::string(kTextType), std::move(body)};
}

// Only ASCII letters change, independent of the locale; other bytes pass through.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

HttpAnswer health_handler(const ServerState& state) {
  StoreDescription description = state.description.get();
  const vectordb::StoreStats stats = committed_stats(state, description.indexed);
  const HealthResponse response{
      .indexed_files = stats.total_files, .indexed_chunks = stats.total_chunks, .model = std::move(description.model)};
  return {200, std::string(kJsonType), to_json(response)};
}

HttpAnswer status_handler(const ServerState& state) {
  StoreDescription description = state.description.get();
  const vectordb::StoreStats stats = committed_stats(state, description.indexed);
  const StatusResponse response{.files = stats.total_files,
                                .chunks = stats.total_chunks,
                                .indexed = stats.indexed,
                                .model = std::move(description.model),
                                .dimensions = description.dimensions};
  return {200, std::string(kJsonType), to_json(response)};
}

HttpAnswer search_handler(ServerState& state, const SearchRequest& request) {
  const auto started = std::chrono::steady_clock::now();
  try {
    // The temporary lock lasts to the end of this statement, so it is released before the store is
    // read and a slow embedding does not hold the store.
    const std::vector<float> query = state.embedding_service.lock()->embed_query(request.query);
    SearchResponse response;
    response.query = request.query;
    {
      const auto store = state.store.read();
      // The requested limit is capped by the store's size: 1000 wanted from 40 chunks asks for 40.
      const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(request.limit, store->chunk_count()));
      for (vectordb::VectorHit& hit : vectordb::search_answer(*store, query, limit)) {
        // The filter is a substring test on the stored path, before the root is removed. It runs
        // on hits that are already limited, so a filtered answer can hold fewer than the limit.
        if (request.path && hit.metadata.path.find(*request.path) == std::string::npos) continue;
        response.results.push_back({relative_result_path(hit.metadata.path, state.root),
                                    cut_result_content(hit.metadata.content), hit.metadata.start_line,
                                    hit.metadata.end_line, std::move(hit.metadata.kind), hit.score});
      }
      // The time covers the embedding and the waits for both locks, but not the writing of the
      // JSON.
      const auto elapsed = std::chrono::steady_clock::now() - started;
      response.took_ms = static_cast<std::uint64_t>(
          std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    }
    return {200, std::string(kJsonType), to_json(response)};
  } catch (const std::exception& e) {
    return text_answer(500, e.what());
  }
}

// With port 8080, "LocalHost:8080" passes while "localhost" and "example.com:8080" do not. The
// bare name is accepted on port 80 alone, because clients leave out the default HTTP port.
bool is_allowed_host(std::string_view host, std::uint16_t port) {
  const std::string name = lowered(host);
  for (const std::string_view allowed : {"127.0.0.1", "localhost"}) {
    if (name == fmt::format("{}:{}", allowed, port)) return true;
    if (port == 80 && name == allowed) return true;
  }
  return false;
}

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Time a client has to send a whole request, and to start the next one on a kept connection.
// Reads never hold a thread, so slow clients only cost their own connection.
constexpr auto kRequestTime = std::chrono::seconds(10);
// read_header sets this once for the wait and the header together, so a header that trickles in
// does not extend it.
constexpr auto kIdleTime = std::chrono::seconds(5);
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::uint32_t kHeaderLimit = 8192;

// What one request is answered with, and whether the connection may carry another.
struct Reply {
  HttpAnswer answer;
  std::string allow;  // the Allow header of a 405
  bool close = false;
};

// For a busy port on Linux this gives "Address already in use (os error 98)".
std::string os_error_text(const boost::system::error_code& error) {
  return fmt::format("{} (os error {})", std::generic_category().message(error.value()), error.value());
}

}  // namespace

struct HttpServer::Impl {
  class Session;

  // Members are destroyed in reverse order: the acceptor before the io_context it uses, then the
  // io_context with its pending handlers, while state still exists.
  std::shared_ptr<ServerState> state;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  int port = -1;

  void accept();
  // The answer to a request known from its header alone (refusals, /health, /status);
  // nullopt for a search, which needs its body.
  std::optional<Reply> answer_from_header(const http::request_parser<http::string_body>& parser);
  // The answer to a search whose body has been read, or could not be (`body_fault`).
  Reply answer_search(http::request_parser<http::string_body>& parser, const std::optional<std::string>& body_fault);
};

// One connection: requests are read and answered in order until either side ends it.
class HttpServer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Impl& server) : stream_(std::move(socket)), server_(server) {}

  void start() { read_header(kIdleTime); }

 private:
  void read_header(std::chrono::seconds wait) {
    // A parser handles a single message, so each request gets a fresh one. buffer_ is kept, as it
    // may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kMaxBodyBytes);
    stream_.expires_after(wait);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_header(error); });
  }

  void on_header(beast::error_code error) {
    // The client has left or stayed silent, so there is nobody to answer and the connection just
    // ends.
    if (error == http::error::end_of_stream || error == beast::error::timeout || error == asio::error::eof ||
        error == asio::error::connection_reset || error == asio::error::operation_aborted) {
      return close();
    }
    // A Content-Length above the limit already fails while the header is parsed; a chunked body
    // has no declared length and is caught in on_body.
    if (error == http::error::body_limit) {
      const Rejection rejection = body_not_buffered("length limit exceeded", true);
      return answer({text_answer(rejection.status, rejection.body), "", true}, false);
    }
    if (error) return answer({text_answer(400, "Bad Request: " + error.message()), "", true}, false);
    if (std::optional<Reply> reply = server_.answer_from_header(*parser_)) return answer(std::move(*reply), head());
    // A request without a body is complete after its header, so it goes on with an empty body and
    // no further read.
    if (parser_->is_done()) return on_body({});
    stream_.expires_after(kRequestTime);
    // Such a client may hold its body back until it gets the interim answer. Refusals were sent
    // above, so only a request whose body is wanted is told to go on. The callback's copy of go_on
    // keeps the message alive during the write.
    const auto expect = parser_->get().find(http::field::expect);
    if (expect != parser_->get().end() && beast::iequals(expect->value(), "100-continue")) {
      auto go_on = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
      http::async_write(stream_, *go_on, [self = shared_from_this(), go_on](beast::error_code error, std::size_t) {
        if (error) return self->close();
        self->read_body();
      });
      return;
    }
    read_body();
  }

  void read_body() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_body(error); });
  }

  // The text for the exceeded limit is compared again in answer_search to choose the rejection, so
  // both places must use the same words.
  void on_body(beast::error_code error) {
    std::optional<std::string> fault;
    if (error == http::error::body_limit) {
      fault = "length limit exceeded";
    } else if (error) {
      fault = "error reading a body from connection";
    }
    answer(server_.answer_search(*parser_, fault), head());
  }

  [[nodiscard]] bool head() const { return parser_->get().method() == http::verb::head; }

  void answer(Reply reply, bool head) {
    auto response = std::make_shared<http::response<http::string_body>>();
    response->version(11);
    response->result(static_cast<unsigned>(reply.answer.status));
    if (!reply.answer.content_type.empty()) response->set(http::field::content_type, reply.answer.content_type);
    if (!reply.allow.empty()) response->set(http::field::allow, reply.allow);
    response->body() = std::move(reply.answer.body);
    // Sets Content-Length from the body, so it has to run before the body is cleared for a HEAD
    // request.
    response->prepare_payload();
    if (head) response->body().clear();  // the length of the body a GET would get stays
    // The connection is kept only when the request was read to its end; otherwise leftover body
    // bytes would be parsed as the next header. A parse error therefore ends it too.
    const bool keep = !reply.close && parser_ && parser_->is_done() && parser_->get().keep_alive();
    response->keep_alive(keep);
    stream_.expires_after(kRequestTime);
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response, keep](beast::error_code error, std::size_t) {
                        if (error || !keep) return self->close();
                        self->read_header(kIdleTime);
                      });
  }

  // Ends the connection after the answer. What the client still sends (the rest of a refused
  // body) is read and dropped for a moment, so that its writes do not fail before it has read
  // the answer.
  void close() {
    beast::error_code ignored;
    // Shutting down only the sending side tells the client that the answer is complete while its
    // own data can still be received.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // The deadline is set once and drain does not renew it, so a client that keeps sending is cut
    // off after two seconds.
    stream_.expires_after(kLingerTime);
    drain();
  }

  void drain() {
    // Each read is started from the previous one's callback, and the loop ends on any error,
    // including the client's end of stream and the deadline.
    stream_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error) return self->stream_.close();
      self->drain();
    });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::array<char, 16384> scratch_{};
  // A plain reference: the Impl must outlive its sessions.
  Impl& server_;
};

// The checks run in a fixed order: Host, path, method, then content type. A request with a foreign
// Host thus gets 403 even for an unknown path.
std::optional<Reply> HttpServer::Impl::answer_from_header(const http::request_parser<http::string_body>& parser) {
  const auto& request = parser.get();
  // A body left unread would be taken for the next request.
  const bool unread_body = !parser.is_done();
  const auto host = request.find(http::field::host);
  if (host == request.end() || !is_allowed_host(std::string_view(host->value().data(), host->value().size()),
                                                static_cast<std::uint16_t>(port))) {
    return Reply{text_answer(403, "Forbidden: the Host header does not name this local server"), "", unread_body};
  }
  const std::string_view target(request.target().data(), request.target().size());
  // Without a "?" find gives npos and the whole target is the path; "/status?x=1" gives "/status".
  const std::string_view path = target.substr(0, target.find('?'));
  const http::verb method = request.method();
  try {
    if (path == "/health" || path == "/status") {
      if (method != http::verb::get && method != http::verb::head) {
        return Reply{{405, "", ""}, "GET,HEAD", unread_body};
      }
      return Reply{path == "/health" ? health_handler(*state) : status_handler(*state), "", unread_body};
    }
    if (path != "/search") return Reply{{404, "", ""}, "", unread_body};
    if (method != http::verb::post) return Reply{{405, "", ""}, "POST", unread_body};
    const auto type = request.find(http::field::content_type);
    if (type == request.end() || !is_json_content_type(std::string_view(type->value().data(), type->value().size()))) {
      return Reply{text_answer(415, unsupported_media_type().body), "", unread_body};
    }
    return std::nullopt;
  } catch (const std::exception& e) {
    return Reply{text_answer(500, e.what()), "", true};
  }
}

Reply HttpServer::Impl::answer_search(http::request_parser<http::string_body>& parser,
                                      const std::optional<std::string>& body_fault) {
  if (body_fault) {
    const Rejection rejection = body_not_buffered(*body_fault, *body_fault == "length limit exceeded");
    return {text_answer(rejection.status, rejection.body), "", true};
  }
  const auto& request = parser.get();
  // Needs no check for a missing header, because answer_from_header has already refused such a
  // request with 415.
  const auto type = request.find(http::field::content_type);
  const std::string content_type(type->value().data(), type->value().size());
  try {
    const SearchRequestOutcome outcome = extract_search_request(content_type, request.body());
    if (const auto* rejection = std::get_if<Rejection>(&outcome)) {
      // The body has been read in full, so the connection can carry another request after this
      // refusal.
      return {text_answer(rejection->status, rejection->body), "", false};
    }
    return {search_handler(*state, std::get<SearchRequest>(outcome)), "", false};
  } catch (const std::exception& e) {
    return {text_answer(500, e.what()), "", true};
  }
}

void HttpServer::Impl::accept() {
  // Each connection gets its own strand, so callbacks of one session do not run at the same time
  // although several threads run the io_context.
  acceptor.async_accept(asio::make_strand(io), [this](beast::error_code error, tcp::socket socket) {
    if (!error) std::make_shared<Session>(std::move(socket), *this)->start();
    // One accept is pending at a time; a failed one does not end the loop while the acceptor is
    // open.
    if (acceptor.is_open()) accept();
  });
}

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {}

HttpServer::~HttpServer() {
  impl_->io.stop();
}

void HttpServer::bind(std::uint16_t port) {
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  beast::error_code error;
  tcp::acceptor& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), error);
  // Address reuse for a quick restart, but never a second listener on a busy port.
  if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    // Closing on failure makes bound() false again and lets bind be tried anew; a separate error
    // code keeps the cause for the message.
    beast::error_code ignored;
    acceptor.close(ignored);
    throw Error(os_error_text(error));
  }
  // Read back from the socket because port 0 lets the system choose; the Host check compares
  // against this value.
  impl_->port = acceptor.local_endpoint().port();
}

bool HttpServer::bound() const {
  return impl_->acceptor.is_open();
}

std::uint16_t HttpServer::port() const {
  return static_cast<std::uint16_t>(impl_->port);
}

void HttpServer::serve(std::shared_ptr<ServerState> state) {
  if (!impl_->acceptor.is_open()) throw Error("The HTTP server is not bound to a port");
  // Set before the first accept and before the threads start, since the handlers dereference it.
  impl_->state = std::move(state);
  impl_->accept();
  // Handlers block on inference and store locks; enough threads keep /health answering.
  const unsigned count = std::max(8u, std::thread::hardware_concurrency());
  std::vector<std::jthread> threads;
  threads.reserve(count - 1);
  // The caller's thread is one of the count: on 4 cores 8 threads run, 7 of them started here. The
  // jthreads join when the vector is destroyed, so serve returns after running handlers have
  // finished.
  for (unsigned i = 1; i < count; ++i) threads.emplace_back([this] { impl_->io.run(); });
  impl_->io.run();
}

void HttpServer::stop() {
  // Returns without waiting; handlers already running finish, and queued ones are not started.
  impl_->io.stop();
}

}  // namespace vexdig
