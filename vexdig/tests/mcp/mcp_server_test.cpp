/*
 * Runs the server loop in a second thread over two pipes, with the test acting as the client that
 * writes and reads one JSON message per line. A search is held inside its model load by a
 * condition variable, cancelled, and then released. Pings sent around these steps show how far the
 * server has read, so the test needs no sleeps. Closing the client's write end finishes the input,
 * after which the remaining output must be one ping answer and then the end of the stream.
 */
#include "mcp/mcp_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <string>

#include "common/error.h"
#include "test_store.h"
#include "test_support/temp_dir.h"

namespace vexdig::mcp {
namespace {

using nlohmann::json;

// One end of a pipe as a stdio stream.
std::FILE* stream_of(int fd, const char* mode) {
  // The stream takes over the descriptor, so fclose on it closes that pipe end too.
  std::FILE* file = ::fdopen(fd, mode);
  EXPECT_NE(file, nullptr);
  return file;
}

TEST(McpServerTest, CancelledRequestGetsNoAnswer) {
  test_support::TempDir project;
  testing::store_chunks(project.path() / ".vexdig.db", testing::fixture_chunks());

  // The model load of the first search waits until the test lets it go.
  std::mutex lock;
  std::condition_variable changed;
  bool release = false;
  // The loader captures the lock, the condition and the flag by reference, so they are declared
  // before the service and outlive it.
  McpService service(project.path() / ".vexdig.db", [&](ModelType model) {
    std::unique_lock wait(lock);
    changed.wait(wait, [&] { return release; });
    return EmbeddingService(Embedder(
        [](std::span<const std::string> texts) {
          return std::vector<std::vector<float>>(texts.size(), testing::unit_axis(0));
        },
        model));
  });

  // In each pair index 0 is the read end and index 1 the write end.
  int to_server[2];
  int from_server[2];
  ASSERT_EQ(::pipe(to_server), 0);
  ASSERT_EQ(::pipe(from_server), 0);
  std::FILE* client_out = stream_of(to_server[1], "w");
  std::FILE* client_in = stream_of(from_server[0], "r");
  std::FILE* server_in = stream_of(to_server[0], "r");
  // std::launch::async forces a real thread. A deferred task would not start before served.get(),
  // and the first receive would block forever.
  auto served = std::async(std::launch::async, [&] {
    ProtocolOutput output(from_server[1]);
    serve(service, server_in, output, [] {});
  });

  auto send = [&](const json& message) {
    std::fputs((message.dump() + "\n").c_str(), client_out);
    std::fflush(client_out);
  };
  // Blocks until a full line or the end of the stream arrives. The end gives a null JSON value,
  // which the last check relies on.
  auto receive = [&] {
    char* line = nullptr;
    std::size_t capacity = 0;
    const ssize_t length = ::getline(&line, &capacity, client_in);
    std::string text = length > 0 ? std::string(line, static_cast<std::size_t>(length)) : std::string();
    // getline allocates the buffer, and it must be freed even when nothing was read.
    std::free(line);
    return text.empty() ? json() : json::parse(text);
  };

  send({{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"}, {"params", json::object()}});
  EXPECT_EQ(receive()["id"], 0);
  send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  send({{"jsonrpc", "2.0"},
        {"id", "search"},
        {"method", "tools/call"},
        {"params", {{"name", "semantic_search"}, {"arguments", {{"query", "x"}}}}}});
  send({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", "search"}}}});
  // The ping is read after the cancellation, so its answer shows that the cancellation is known.
  send({{"jsonrpc", "2.0"}, {"id", 7}, {"method", "ping"}});
  // The search is still held in the loader here, so this answer also shows that a running tool
  // call does not stop the server from reading and answering.
  EXPECT_EQ(receive(), json({{"jsonrpc", "2.0"}, {"id", 7}, {"result", json::object()}}));
  {
    // The flag changes under the lock, so the waiting loader cannot miss the wake-up between
    // testing the flag and going to sleep.
    const std::lock_guard guard(lock);
    release = true;
  }
  changed.notify_all();
  send({{"jsonrpc", "2.0"}, {"id", 8}, {"method", "ping"}});
  // The ping is already flushed, so the server reads it before it meets the end of its input.
  std::fclose(client_out);
  EXPECT_EQ(receive()["id"], 8);
  // Null needs the end of the stream, which comes once the server's write end is closed. A late
  // answer to the search would show up here or in the check above.
  EXPECT_TRUE(receive().is_null()) << "nothing more: the cancelled search was not answered";
  // Waits for the thread and rethrows an exception that left serve, so a failure there is not
  // lost.
  served.get();
  std::fclose(client_in);
  std::fclose(server_in);
}

}  // namespace
}  // namespace vexdig::mcp
