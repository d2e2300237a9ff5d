// `vexdig serve` run as a child process against the fixture model, on 127.0.0.1 only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "serve_process.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using serve_test::free_port;
using serve_test::host_header;
using serve_test::ServeProcess;

// Gives each test a fresh project of four small files, three of them readable text. The logs go to
// a directory of their own, so that the server's output does not become a file in the project it
// watches.
class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    project.write("src/lib.rs",
                  "/// Parses the configuration file.\npub fn parse_config(path: &str) -> String {\n"
                  "    std::fs::read_to_string(path).unwrap()\n}\n\npub struct Server {\n    port: u16,\n}\n");
    project.write("tools/util.py", "def compute_distance(a, b):\n    return abs(a - b)\n");
    // The long line has 150 + 7 + 100 = 257 bytes, as é takes two, so a result that holds it whole
    // passes the 200-byte cut and must end in dots.
    project.write("notes.md", "# Notes\n\n" + std::string(150, 'x') + " café " + std::string(100, 'y') + "\n");
    // Byte 0xff cannot occur in UTF-8. The file is found by the walk but gives no chunks, which is
    // why four files are found and three are counted later.
    project.write("bad.txt", std::string("this text is not valid \xff UTF-8 at all, but mostly text\n"));
  }

  test_support::TempDir project;
  test_support::TempDir logs;
};

TEST_F(ServeTest, InitialIndexThenApi) {
  const std::uint16_t port = free_port();
  {
    // Lives in a block of its own, so this process object is gone before the restart below uses
    // the same project and logs.
    ServeProcess serve(project.path(), port, logs.path());
    ASSERT_TRUE(serve.wait_ready()) << serve.out() << serve.err();
    const std::string out = serve.out();
    const fs::path root = project.path();
    // Only fragments are listed where a line goes on with counts that depend on how the files are
    // split.
    const std::vector<std::string> lines_in_order = {
        "🚀 Vexdig Server\n" + std::string(60, '=') + "\n📂 Root: " + root.string() + "\n💾 Database: " +
            (root / ".vexdig.db").string() + "\n🌐 Port: " + std::to_string(port) + "\n\n🔄 Loading embedding model...\n",
        "\n📦 Database empty, performing initial index...\n",
        "  Found 4 files\n",
        "  Created ",
        "  Generated ",
        "  ✅ Initial index complete\n",
        "\n🌐 Server ready!\n  Health: http://127.0.0.1:" + std::to_string(port) +
            "/health\n  Search: POST http://127.0.0.1:" + std::to_string(port) +
            "/search\n\n👀 Watching for file changes...\n",
    };
    std::size_t at = 0;
    for (const std::string& part : lines_in_order) {
      // Each search starts where the last match ended, so the parts must appear in this order,
      // while other output may stand between them.
      const std::size_t found = out.find(part, at);
      ASSERT_NE(found, std::string::npos) << part << "\n---\n" << out;
      at = found + part.size();
    }

    httplib::Client client("127.0.0.1", port);
    client.set_default_headers(host_header(port));
    const auto status = client.Get("/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
    EXPECT_EQ(status->get_header_value("Content-Type"), "application/json");
    const nlohmann::json status_json = nlohmann::json::parse(status->body);
    // The chunk count is taken from the answer and put back into the expected text. Everything
    // else is thus compared exactly, and the count itself is checked against file_meta.json below.
    EXPECT_EQ(status->body, "{\"files\":3,\"chunks\":" + std::to_string(status_json["chunks"].get<int>()) +
                                ",\"indexed\":true,\"model\":\"minilm-l6-q\",\"dimensions\":384}");
    const auto health = client.Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body, "{\"status\":\"ready\",\"indexed_files\":3,\"indexed_chunks\":" +
                                std::to_string(status_json["chunks"].get<int>()) + ",\"model\":\"minilm-l6-q\"}");

    // file_meta.json: every readable walked file, unique ids, as many as /status counts.
    const nlohmann::json meta = nlohmann::json::parse(test_support::read_file(root / ".vexdig.db" / "file_meta.json"));
    EXPECT_EQ(meta["model_name"], "minilm-l6-q");
    std::set<std::string> files;
    // A set next to a plain counter reveals duplicates: an id used by two chunks would make the
    // set smaller than the count.
    std::set<std::uint32_t> ids;
    std::size_t id_count = 0;
    for (const auto& [path, entry] : meta["files"].items()) {
      files.insert(path);
      for (const auto& id : entry["chunk_ids"]) {
        ids.insert(id.get<std::uint32_t>());
        ++id_count;
      }
    }
    // The file that is not text is recorded without chunks, so no start-up tries it again.
    EXPECT_EQ(files, (std::set<std::string>{(root / "bad.txt").string(), (root / "notes.md").string(),
                                            (root / "src/lib.rs").string(), (root / "tools/util.py").string()}));
    EXPECT_TRUE(meta["files"][(root / "bad.txt").string()]["chunk_ids"].empty());
    EXPECT_EQ(ids.size(), id_count);
    EXPECT_EQ(id_count, status_json["chunks"].get<std::size_t>());

    const auto search =
        client.Post("/search", R"({"query":"parse the configuration file","limit":50})", "application/json");
    ASSERT_TRUE(search);
    ASSERT_EQ(search->status, 200) << search->body;
    const nlohmann::json hits = nlohmann::json::parse(search->body);
    EXPECT_EQ(hits["query"], "parse the configuration file");
    ASSERT_EQ(hits["results"].size(), id_count);  // limit clamped to the store
    bool saw_cut = false;
    for (const auto& hit : hits["results"]) {
      const std::string path = hit["path"];
      EXPECT_FALSE(path.starts_with("/")) << path;
      EXPECT_TRUE(path == "src/lib.rs" || path == "tools/util.py" || path == "notes.md") << path;
      const std::string content = hit["content"];
      // 200 bytes of content plus the three dots.
      EXPECT_LE(content.size(), 203u);
      if (content.ends_with("...")) saw_cut = true;
    }
    EXPECT_TRUE(saw_cut);
    // The array form of a request: query, limit and path, here a prefix that leaves a single file.
    const auto filtered = client.Post("/search", R"(["config", 2, "tools/"])", "application/json");
    ASSERT_TRUE(filtered);
    const nlohmann::json filtered_hits = nlohmann::json::parse(filtered->body);
    for (const auto& hit : filtered_hits["results"]) EXPECT_EQ(hit["path"], "tools/util.py");

    // Rejections on the wire.
    struct Case {
      std::string method;
      std::string path;
      std::string content_type;
      std::string body;
      int status;
      std::string answer;
    };
    // The same rejections as for the request parser, now sent through a real connection, so status
    // and body must survive the HTTP layer unchanged. The 3 MiB body must be refused for its size,
    // not parsed and reported as empty JSON. Wrong methods and unknown paths answer with an empty
    // body.
    const std::vector<Case> cases = {
        {"POST", "/search", "text/plain", R"({"query":"x"})", 415,
         "Expected request with `Content-Type: application/json`"},
        {"POST", "/search", "application/json", "", 400,
         "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
        {"POST", "/search", "application/json", R"({"limit":1})", 422,
         "Failed to deserialize the JSON body into the target type: missing field `query` at line 1 column 11"},
        {"POST", "/search", "application/json", std::string(3 * 1024 * 1024, ' '), 413,
         "Failed to buffer the request body: length limit exceeded"},
        {"POST", "/search", "application/json", R"({"query":"x"} x)", 400,
         "Failed to parse the request body as JSON: trailing characters at line 1 column 15"},
        {"POST", "/search", "application/json", R"({"query":"x","limit":-1})", 422,
         "Failed to deserialize the JSON body into the target type: limit: invalid value: integer `-1`, expected a "
         "non-negative integer at line 1 column 22"},
        {"POST", "/search", "application/json", R"({"query":"x","limit":"3"})", 422,
         "Failed to deserialize the JSON body into the target type: limit: invalid type: string \"3\", expected a "
         "non-negative integer at line 1 column 22"},
        {"POST", "/search", "application/json", R"({"query":"x","limit":2.5})", 422,
         "Failed to deserialize the JSON body into the target type: limit: invalid type: floating point `2.5`, "
         "expected a non-negative integer at line 1 column 22"},
        {"POST", "/search", "application/json", R"({"query":"x","query":"y"})", 422,
         "Failed to deserialize the JSON body into the target type: duplicate field `query` at line 1 column 14"},
        {"DELETE", "/search", "", "", 405, ""},
        {"POST", "/health", "application/json", "{}", 405, ""},
        {"GET", "/nosuch", "", "", 404, ""},
    };
    for (const Case& c : cases) {
      // A new client for each case, so a connection the server closes after a rejection cannot
      // affect the next one.
      httplib::Client one("127.0.0.1", port);
      one.set_default_headers(host_header(port));
      httplib::Result res = c.method == "POST"     ? one.Post(c.path.c_str(), c.body, c.content_type.c_str())
                            : c.method == "DELETE" ? one.Delete(c.path.c_str())
                                                   : one.Get(c.path.c_str());
      ASSERT_TRUE(res) << c.method << " " << c.path;
      EXPECT_EQ(res->status, c.status) << c.method << " " << c.path << " " << res->body;
      EXPECT_EQ(res->body, c.answer) << c.method << " " << c.path;
    }
    for (const char* type : {"application/vnd.api+json", "application/json; charset=utf-8"}) {
      const auto accepted = client.Post("/search", R"({"query":"x","limit":1})", type);
      ASSERT_TRUE(accepted);
      EXPECT_EQ(accepted->status, 200) << type << " " << accepted->body;
    }
    httplib::Client foreign("127.0.0.1", port);
    // The connection goes to the same loopback address as before and only the Host header differs,
    // so the 403 depends on the header alone.
    foreign.set_default_headers({{"Host", "evil.example:" + std::to_string(port)}});
    const auto forbidden = foreign.Get("/health");
    ASSERT_TRUE(forbidden);
    EXPECT_EQ(forbidden->status, 403);

    // A second server on the busy port prints its ready line and fails.
    test_support::TempDir other_logs;
    ServeProcess second(project.path(), port, other_logs.path());
    EXPECT_EQ(second.wait_exit(), 1);
    EXPECT_NE(second.out().find("✅ Database loaded: "), std::string::npos) << second.out();
    EXPECT_NE(second.out().find("🌐 Server ready!"), std::string::npos) << second.out();
    // Compared as the whole error output, so nothing else may be printed there. 98 is the Linux
    // number for an address in use.
    EXPECT_EQ(second.err(), "Error: Address already in use (os error 98)\n");
  }
  // A restart serves the store as it is.
  const std::uint16_t again = free_port();
  ServeProcess restart(project.path(), again, logs.path());
  ASSERT_TRUE(restart.wait_ready()) << restart.out() << restart.err();
  EXPECT_NE(restart.out().find("✅ Database loaded: "), std::string::npos);
  // The initial index belongs to an empty database only; a restart that repeated it would do
  // needless work and print this line.
  EXPECT_EQ(restart.out().find("performing initial index"), std::string::npos);
}

// A store is tied to the model that filled it, as vectors of different models cannot be compared.
// Starting on a store whose metadata names another model must fail, and must not serve or rebuild
// it.
TEST_F(ServeTest, StoreOfAnotherModelIsRefused) {
  test_support::TempDir empty;
  const std::uint16_t port = free_port();
  {
    // The first run creates a valid store for the default model, so that the metadata changed
    // below is the only thing wrong with it.
    ServeProcess serve(project.path(), port, logs.path());
    ASSERT_TRUE(serve.wait_ready()) << serve.out() << serve.err();
  }
  const fs::path meta = project.path() / ".vexdig.db" / "metadata.json";
  project.write(".vexdig.db/metadata.json", R"({"dimensions":768,"model_short_name":"bge-base"})");
  ServeProcess serve(project.path(), free_port(), logs.path());
  EXPECT_EQ(serve.wait_exit(), 1);
  const std::string err = serve.err();
  // The message must name both models, the one in the store and the one in use, so that the user
  // can see what to change.
  EXPECT_NE(err.find("bge-base"), std::string::npos) << err;
  EXPECT_NE(err.find("minilm-l6-q"), std::string::npos) << err;
}

TEST_F(ServeTest, EmptyProjectServesAnUnbuiltStoreWithNoResults) {
  test_support::TempDir empty;
  const std::uint16_t port = free_port();
  ServeProcess serve(empty.path(), port, logs.path());
  ASSERT_TRUE(serve.wait_ready()) << serve.out() << serve.err();
  EXPECT_NE(serve.out().find("  Found 0 files\n"), std::string::npos) << serve.out();
  // With no files there is nothing to split, so the chunk line must be missing altogether and not
  // report zero.
  EXPECT_EQ(serve.out().find("  Created "), std::string::npos) << serve.out();
  httplib::Client client("127.0.0.1", port);
  client.set_default_headers(host_header(port));
  const auto status = client.Get("/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->body, R"({"files":0,"chunks":0,"indexed":false,"model":"minilm-l6-q","dimensions":384})");
  const auto search = client.Post("/search", R"({"query":"x"})", "application/json");
  ASSERT_TRUE(search);
  // An index that was never built is no error when the store is empty: the search answers 200 with
  // an empty list.
  EXPECT_EQ(search->status, 200);
  // Only the start is compared, because the time taken follows and varies from run to run.
  EXPECT_THAT(search->body, ::testing::StartsWith(R"({"results":[],"query":"x",)"));
}

}  // namespace

namespace raw {

// One connection to 127.0.0.1:`port`; closed when destroyed.
class Connection {
 public:
  // Opens a plain socket, because these tests need control over the exact bytes and over when each
  // side closes, which an HTTP client hides. A failed connect does not throw; it is reported by
  // connected().
  explicit Connection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Connection() { ::close(fd_); }
  // The object owns the descriptor; a copy would close the same number twice, perhaps after it had
  // been given to another connection.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[nodiscard]] bool connected() const { return connected_; }
  // The server may already have closed its side. MSG_NOSIGNAL turns that into an ignored error,
  // where a SIGPIPE would end the whole test process.
  void send(const std::string& bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Ends the sending direction only, so the server sees the end of input while its answer can
  // still be received.
  void half_close() { ::shutdown(fd_, SHUT_WR); }
  // Everything received until the server closes or `wait` passes without a byte.
  std::string receive(std::chrono::milliseconds wait) {
    std::string out;
    char buffer[65536];
    // The wait starts anew for each read, so it limits silence, not the total time; the cap on
    // reads ends the loop even if data never stops.
    for (int reads = 0; reads < 1000; ++reads) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) break;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // 0 means that the server closed in an orderly way and a negative value is an error; both
      // keep what has arrived so far.
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// The status codes of the answers in `bytes`, in order.
std::vector<int> statuses(const std::string& bytes) {
  std::vector<int> codes;
  for (auto at = bytes.find("HTTP/1.1 "); at != std::string::npos; at = bytes.find("HTTP/1.1 ", at + 1)) {
    // The prefix has nine characters and the code is the three after it. Every match is collected,
    // so several answers on one connection give several codes.
    codes.push_back(std::stoi(bytes.substr(at + 9, 3)));
  }
  return codes;
}

}  // namespace raw

// A server on a free port; requests that once stalled or lost answers are answered at once.
TEST_F(ServeTest, FreePortAndHostileRequests) {
  // Port 0 makes the system choose, so the number has to be read from what the server prints.
  ServeProcess serve(project.path(), 0, logs.path());
  std::uint16_t port = 0;
  // Up to 600 tries, 100 ms apart, allow about a minute for the model to load and the first index
  // to finish.
  for (int i = 0; i < 600 && port == 0; ++i) {
    const std::string out = serve.out();
    const auto health = out.find("  Health: http://127.0.0.1:");
    // The line must be complete: output read in the middle of a write could end inside the number
    // and give 41 for 41873.
    if (health != std::string::npos && out.find("\n", health) != std::string::npos) {
      // The searched text is 27 characters long, so the number starts right after it, and stoi
      // stops at the slash that follows.
      port = static_cast<std::uint16_t>(std::stoi(out.substr(health + 27)));
      // The port line printed at the start must show the port really chosen, not the 0 that was
      // asked for.
      EXPECT_NE(out.find("🌐 Port: " + std::to_string(port) + "\n"), std::string::npos) << out;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ASSERT_NE(port, 0) << serve.out() << serve.err();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string get_health = "GET /health HTTP/1.1\r\n" + host + "\r\n";
  // Uses one connection for each request and returns all that the server sends. Without a close
  // from the server it returns after two seconds of silence.
  const auto exchange = [&](const std::string& request, bool half_close = false) {
    raw::Connection connection(port);
    EXPECT_TRUE(connection.connected());
    connection.send(request);
    if (half_close) connection.half_close();
    return connection.receive(std::chrono::milliseconds(2000));  // well below the old 5 s waits
  };
  std::string answer;
  // The address may be printed before requests are answered, so this asks again until one gets a
  // 200. It sleeps only when nothing came back.
  for (int i = 0; i < 600 && raw::statuses(answer) != std::vector<int>{200}; ++i) {
    answer = exchange(get_health, true);
    if (raw::statuses(answer).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(raw::statuses(answer), std::vector<int>{200}) << serve.out() << serve.err();

  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string body_part;
  };
  // Ends after a header line, without the blank line that closes the headers, so each case can add
  // its own. Asking for a close lets receive return with the answer and not wait out the silence.
  const std::string json_post =
      "POST /search HTTP/1.1\r\n" + host + "Connection: close\r\nContent-Type: application/json\r\n";
  // A POST without a length counts as having an empty body, so the search gets the parser's
  // message for empty input. Two lengths that disagree, or a negative one, are refused before the
  // body matters, and the empty body part means that only the status is checked.
  const std::vector<Case> cases = {
      {"search without a length", json_post + "\r\n", 400,
       "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
      {"health posted without a length", "POST /health HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 405, ""},
      {"two different lengths", json_post + "Content-Length: 13\r\nContent-Length: 2\r\n\r\n{\"query\":\"x\"}", 400,
       ""},
      {"negative length", json_post + "Content-Length: -1\r\n\r\n", 400, ""},
      {"half-closed client", get_health, 200, "\"status\":\"ready\""},
  };
  for (const Case& c : cases) {
    const std::string bytes = exchange(c.request, std::string_view(c.name) == "half-closed client");
    // Exactly one answer is expected. If the shorter of the two lengths were used, 11 of the 13
    // body bytes would be left over and could be read as another request, adding a second status.
    EXPECT_EQ(raw::statuses(bytes), std::vector<int>{c.status}) << c.name << ": " << bytes;
    EXPECT_NE(bytes.find(c.body_part), std::string::npos) << c.name << ": " << bytes;
  }

  // Both requests arrive in one write, so the server must keep the bytes read past the first and
  // answer both, in order. Only the second asks for a close.
  const std::string pipelined = exchange(get_health + "GET /status HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  EXPECT_EQ(raw::statuses(pipelined), (std::vector<int>{200, 200})) << pipelined;
  EXPECT_LT(pipelined.find("\"status\":\"ready\""), pipelined.find("\"dimensions\":")) << pipelined;

  // 64 clients that send their headers a byte at a time do not hold back anyone else.
  std::vector<std::unique_ptr<raw::Connection>> slow;
  for (int i = 0; i < 64; ++i) {
    slow.push_back(std::make_unique<raw::Connection>(port));
    // Stops inside a header name, so the server cannot finish reading any of these requests.
    slow.back()->send("GET /health HTTP/1.1\r\nHo");
  }
  for (int round = 0; round < 3; ++round) {
    // Adds a single byte to each open header, Hos, then Hoss, then Hosss, so that the connections
    // stay active without ever completing.
    for (auto& connection : slow) connection->send("s");
    raw::Connection probe(port);
    probe.send("GET /health HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
    // One second is the limit: if the slow connections held all the workers, the probe would get
    // nothing and the count would be 0.
    EXPECT_EQ(raw::statuses(probe.receive(std::chrono::milliseconds(1000))).size(), 1u) << "round " << round;
  }
  // Closes all 64 connections in the middle of their requests; the last exchange shows that the
  // server still answers after that.
  slow.clear();
  EXPECT_EQ(raw::statuses(exchange(get_health, true)), std::vector<int>{200});
}
