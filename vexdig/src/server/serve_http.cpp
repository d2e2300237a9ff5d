/*
 * Runs the serving phase in one blocking call: re-indexing starts on its own thread, the address
 * is printed, and requests are answered on the calling thread until the server stops.
 */
#include "server/serve_http.h"

#include <fmt/format.h>

#include <cstdio>
#include <thread>

#include "common/style.h"
#include "watch/watch_loop.h"

namespace vexdig {

void serve_http(const std::filesystem::path& root, std::shared_ptr<ServerState> state, HttpServer& server,
                std::uint16_t port) {
  // Lives as long as the server; a fatal watcher error ends only the watching.
  const std::jthread watcher(watch_loop, root, state);
  // A server bound beforehand reports its own port, which may differ from `port`.
  const std::string address = fmt::format("127.0.0.1:{}", server.bound() ? server.port() : port);
  fmt::print(stdout, "\n{}\n", bright_green_text("🌐 Server ready!").bold());
  fmt::print(stdout, "  Health: http://{}/health\n", address);
  fmt::print(stdout, "  Search: POST http://{}/search\n", address);
  fmt::print(stdout, "\n{}\n", plain("👀 Watching for file changes...").dimmed());
  std::fflush(stdout);
  if (!server.bound()) server.bind(port);
  server.serve(std::move(state));
}

}  // namespace vexdig
