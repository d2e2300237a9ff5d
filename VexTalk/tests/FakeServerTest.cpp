// Drives every route of the fake server with curl, as a client from outside would.
#include "fakes/FakeServer.h"

#include "test_support/run_command.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using nlohmann::json;

// getline drops the "\n" but keeps a "\r", and a final newline adds no empty entry: "a\nb\n" gives
// two lines.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        out.push_back(line);
    return out;
}

// Runs curl to its end and returns its exit status and output. A non-empty `body` makes the
// request a POST because of -d, an empty one leaves it a GET; curl would take a body starting with
// "@" as a file name. curl's own limit of 20 s is below the 30 s for the command, so a stalled
// transfer normally ends with curl's error message.
test_support::CommandResult curl(const FakeServer &server, const QString &path, const std::string &body = {},
                                 std::vector<std::string> extra = {})
{
    std::vector<std::string> argv{"curl", "-sS", "-N", "--max-time", "20"};
    if (!body.empty())
        argv.insert(argv.end(), {"-H", "Content-Type: application/json", "-d", body});
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(server.url(path).toString().toStdString());
    return test_support::run_command(argv, {.timeout = std::chrono::seconds(30)});
}

TEST(FakeServer, OllamaStreamsNdjsonEndingWithDone)
{
    FakeServer server;
    const auto result = curl(server, QStringLiteral("/api/chat"), R"({"model":"qwen3","messages":[]})");
    ASSERT_EQ(result.status, 0) << result.err;
    const auto body = lines(result.out);
    ASSERT_GE(body.size(), 2u);
    // With exceptions turned off, a line that is not JSON parses to a discarded value, which is no
    // object, so the check fails and prints the line.
    for (const std::string &line : body)
        EXPECT_TRUE(json::parse(line, nullptr, false).is_object()) << line;
    const json last = json::parse(body.back());
    EXPECT_TRUE(last["done"].get<bool>());
    EXPECT_EQ(last["model"], "qwen3");
    EXPECT_TRUE(last.contains("eval_count"));

    // With `stream` false the whole output must parse as one JSON value, which several lines of
    // objects would not.
    const auto whole = curl(server, QStringLiteral("/api/chat"), R"({"model":"m","stream":false})");
    EXPECT_TRUE(json::parse(whole.out)["done"].get<bool>());
    EXPECT_EQ(json::parse(curl(server, QStringLiteral("/api/tags")).out)["models"][0]["name"], "llama3:latest");
}

TEST(FakeServer, OpenAiStreamsServerSentEventsEndingWithDone)
{
    FakeServer server;
    for (const QString &path : {QStringLiteral("/v1/chat/completions"), QStringLiteral("/api/v1/chat/completions")}) {
        const auto result = curl(server, path, R"({"model":"gpt","stream":true})");
        ASSERT_EQ(result.status, 0) << result.err;
        std::vector<std::string> events;
        // Keeps the text after the six characters of "data: " and skips the other lines, such as
        // the blank ones between events.
        for (const std::string &line : lines(result.out)) {
            if (line.rfind("data: ", 0) == 0)
                events.push_back(line.substr(6));
        }
        // Three is the least that allows a first chunk with the role, a chunk with the finish
        // reason and the end mark. It also keeps the index `size() - 2` below in range.
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.back(), "[DONE]");
        EXPECT_EQ(json::parse(events.front())["choices"][0]["delta"]["role"], "assistant");
        // The end mark is not JSON, so the last chunk that can be parsed is the one before it.
        EXPECT_EQ(json::parse(events[events.size() - 2])["choices"][0]["finish_reason"], "stop");
    }
}

TEST(FakeServer, AScenarioBehavesAsWritten)
{
    test_support::TempDir dir;
    // The replies of a route are used in order: the first request gets the 500, the second the
    // reply that is cut off.
    const auto scenario = dir.write("scenario.json", R"({"routes": {"POST /api/chat": [
        {"status": 500, "lines": ["{\"error\": \"model crashed\"}"]},
        {"head_delay": 1, "line_end": "crlf", "write": "split:3", "lines": ["{\"a\": 1}", "{\"b\": 2}"], "ending": "cut"}
    ]}})");
    FakeServer server({.scenario = scenario});
    // Without -f curl exits with 0 even on a 500, so -w appends the status code to the output to
    // be checked there.
    const auto failed = curl(server, QStringLiteral("/api/chat"), "{}", {"-w", "%{http_code}"});
    EXPECT_NE(failed.out.find("model crashed"), std::string::npos);
    EXPECT_NE(failed.out.find("500"), std::string::npos);
    const auto cut = curl(server, QStringLiteral("/api/chat"), R"({"x": true})");
    EXPECT_NE(cut.status, 0);  // curl reports the transfer cut short
    // `{"a": 1}` is 8 bytes and CRLF makes it 10. Both lines would be 20, so the cut must fall
    // after the first line and before the end of the second.
    EXPECT_EQ(cut.out.substr(0, 10), "{\"a\": 1}\r\n");
    EXPECT_LT(cut.out.size(), std::string("{\"a\": 1}\r\n{\"b\": 2}\r\n").size());

    const auto log = server.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1]["json"]["x"], true);
    EXPECT_EQ(log[1]["headers"]["Content-Type"], "application/json");
    // `client_closed` is set for the reply that was cut and not for the 500, which was sent whole.
    EXPECT_TRUE(log[1]["client_closed"].get<bool>());
    EXPECT_FALSE(log[0]["client_closed"].get<bool>());
}

TEST(FakeServer, StaticFilesOverTls)
{
    test_support::TempDir dir;
    dir.write("files/appcast.xml", "<rss/>");
    const std::string cert = (dir.path() / "cert.pem").string();
    const std::string key = (dir.path() / "key.pem").string();
    // Self-signed for the loopback address. curl compares the host in the URL with subjectAltName,
    // and -nodes leaves the key without a passphrase, so nothing prompts for one.
    const auto made = test_support::run_command({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                                                 "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                                 "-keyout", key, "-out", cert});
    ASSERT_EQ(made.status, 0) << made.err;
    FakeServer server({.staticFolder = dir.path() / "files", .tlsCertificate = cert, .tlsKey = key});
    const auto result = curl(server, QStringLiteral("/appcast.xml"), {}, {"--cacert", cert});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "<rss/>");
    // cert.pem lies one level above the served folder, so this path must not be answered with it.
    // --path-as-is keeps curl from removing the "..", and -f turns an HTTP error into a failing
    // exit status.
    EXPECT_NE(curl(server, QStringLiteral("/../cert.pem"), {}, {"--cacert", cert, "--path-as-is", "-f"}).status, 0);
}

TEST(FakeServer, ABodyMayDisagreeWithItsHeadAndARedirectPointsElsewhere)
{
    test_support::TempDir dir;
    dir.write("package.bin", "0123456789");
    // The file has 10 bytes: /short announces 20, /long announces 4, and /whole leaves the length
    // to the server.
    const auto scenario = dir.write("scenario.json", R"({"routes": {
        "GET /short": [{"body_file": "package.bin", "content_length": 20}],
        "GET /long": [{"body_file": "package.bin", "content_length": 4}],
        "GET /whole": [{"body_file": "package.bin"}],
        "GET /moved": [{"status": 302, "headers": {"Location": "http://127.0.0.1:9/elsewhere"}}]
    }})");
    FakeServer server({.scenario = scenario});
    const auto whole = curl(server, QStringLiteral("/whole"), {}, {"-i"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_NE(whole.out.find("Content-Length: 10"), std::string::npos);
    // -i puts the head in front of the body, so the body is the last ten bytes.
    EXPECT_EQ(whole.out.substr(whole.out.size() - 10), "0123456789");
    const auto cut = curl(server, QStringLiteral("/short"));
    EXPECT_NE(cut.status, 0);  // curl reports the body ending before its length
    EXPECT_EQ(cut.out, "0123456789");
    // Without this option curl would stop after the announced 4 bytes and hide the rest.
    const auto raw = curl(server, QStringLiteral("/long"), {}, {"--ignore-content-length"});
    EXPECT_EQ(raw.out, "0123456789");  // all ten bytes under a head that announced four
    // curl does not follow redirects without -L, so the target is only printed and needs no
    // listener.
    const auto moved = curl(server, QStringLiteral("/moved"), {}, {"-w", "%{http_code} %{redirect_url}"});
    EXPECT_EQ(moved.out, "302 http://127.0.0.1:9/elsewhere");
}

} // namespace
