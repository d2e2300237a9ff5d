// The network layer's request options against the fake server over TLS on 127.0.0.1: trusted
// authorities beside the system's, the https-only redirect rule, the body limit and bodies
// handed over piece by piece.
#include "Platform/HttpClient.h"
#include "Platform/NetworkError.h"
#include "AwaitTask.h"
#include "Services/UpdateTestSupport.h"
#include "fakes/FakeServer.h"

#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::json;

// Sends requests with different options to a fake TLS server and compares the body or error each
// one ends with. The fixture writes the served file and the scenario, then starts the server on
// them with the shared test certificate. request() builds a request that trusts the test
// authority, and each test changes a single option of it before fetching. Whole bodies go through
// outcome(), which turns success and failure into one text, while the piecewise transfer is
// awaited directly.
class HttpClientOverTls : public ::testing::Test {
protected:
    HttpClientOverTls()
    {
        m_dir.write("files/ten.bin", "0123456789");
        // /to-http leads to a plain http address, while /to-https has a relative target and so
        // stays on the server's https. /stalled sends 64 characters and then nothing more, without
        // ending the answer. /ten.bin is no route but a file of the static folder.
        const auto scenario = m_dir.write("scenario.json", json{{"routes", {
            {"GET /to-http", {{{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:9/ten.bin"}}}}}},
            {"GET /to-https", {{{"status", 302}, {"headers", {{"Location", "/ten.bin"}}}}}},
            {"GET /stalled", {{{"lines", {std::string(64, 'x')}}, {"ending", "stall"}}}},
        }}}.dump());
        // Started last, because the server is given the paths of the files written above.
        m_server = std::make_unique<FakeServer>(FakeServerOptions{
            .scenario = scenario, .staticFolder = m_dir.path() / "files",
            .tlsCertificate = UpdateKeys::shared().certificate, .tlsKey = UpdateKeys::shared().certificateKey});
    }

    [[nodiscard]] HttpRequest request(const QString &path) const
    {
        HttpRequest request;
        request.url = m_server->url(path);
        // Long enough that a stalled answer is ended by the option under test and not by the idle
        // timeout.
        request.idleTimeout = std::chrono::seconds(30);
        request.extraAuthorities = QSslCertificate::fromPath(QString::fromStdString(UpdateKeys::shared().authority.string()));
        return request;
    }

    // The body, or the text of the NetworkError that ended the transfer.
    static QString outcome(HttpRequest request)
    {
        // A status other than 200 becomes a text such as "status 302", so a redirect that was not
        // followed cannot pass for a body. Exceptions other than NetworkError go on to the test.
        try {
            const HttpResponse response = awaitTask(HttpClient::fetch(std::move(request), CancelToken()));
            return response.status == 200 ? QString::fromUtf8(response.body) : u"status %1"_s.arg(response.status);
        } catch (const NetworkError &error) {
            return u"error: "_s + error.description();
        }
    }

    // Declared before the server and so destroyed after it: the folder outlives the server that
    // reads from it.
    test_support::TempDir m_dir;
    std::unique_ptr<FakeServer> m_server;
};

TEST_F(HttpClientOverTls, RequestOptionsDecideWhatIsTrustedFollowedAndRead)
{
    struct Row {
        const char *name;
        HttpRequest request;
        QString outcome;  // the body, or the start of the error
    };
    // Without the extra authority only the system's remain, and those do not vouch for the test
    // certificate.
    HttpRequest untrusted = request(u"/ten.bin"_s);
    untrusted.extraAuthorities.clear();
    HttpRequest toHttp = request(u"/to-http"_s);
    toHttp.httpsRedirectsOnly = true;
    HttpRequest toHttps = request(u"/to-https"_s);
    toHttps.httpsRedirectsOnly = true;
    // The file has exactly 10 bytes, so limits of 10 and 9 lie on the two sides of the boundary: a
    // body as long as its limit is still accepted.
    HttpRequest atLimit = request(u"/ten.bin"_s);
    atLimit.bodyLimit = 10;
    HttpRequest overLimit = request(u"/ten.bin"_s);
    overLimit.bodyLimit = 9;
    // The 64 characters sent before the stall already exceed 16, so the error must come from the
    // bytes received, without waiting for an end that never comes.
    HttpRequest stalledOverLimit = request(u"/stalled"_s);
    stalledOverLimit.bodyLimit = 16;
    // The order of the first three rows matters. The untrusted request is repeated after a trusted
    // one to the same server, which would succeed if trust or an open connection carried over
    // between requests.
    const Row rows[] = {
        {"only the system's authorities", untrusted, u"error: "_s},
        {"the test's authority trusted", request(u"/ten.bin"_s), u"0123456789"_s},
        {"only the system's authorities after a trusted request", untrusted, u"error: "_s},
        {"a redirect to http", toHttp, u"error: The server redirected to an address that is not https"_s},
        {"a redirect to https", toHttps, u"0123456789"_s},
        {"a body as long as its limit", atLimit, u"0123456789"_s},
        {"a body over its limit", overLimit, u"error: The answer is larger than 9 bytes."_s},
        {"a stalled body over its limit ends at once", stalledOverLimit, u"error: The answer is larger than 16 bytes."_s},
    };
    // Expected errors are compared by their start, as the rest of the text may vary; bodies must
    // match in full.
    for (const Row &row : rows) {
        const QString result = outcome(row.request);
        EXPECT_TRUE(row.outcome.startsWith(u"error: "_s) ? result.startsWith(row.outcome) : result == row.outcome)
            << row.name << ": " << result.toStdString();
    }
}

TEST_F(HttpClientOverTls, PiecesArriveInOrderUntilTheCallbackSaysStop)
{
    QByteArray received;
    // The body goes only to the callback, and the result is just the status. Returning true asks
    // for more. Appending the pieces gives the file's text only if none is missing, repeated or
    // out of order.
    const int status = awaitTask(HttpClient::fetchPieces(request(u"/ten.bin"_s), [&](const QByteArray &bytes) {
        received += bytes;
        return true;
    }, CancelToken()));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(received, "0123456789");
    int calls = 0;
    // Stopping by the callback is not an error: the call still returns 200 instead of throwing,
    // and no further piece is delivered after the false.
    EXPECT_EQ(awaitTask(HttpClient::fetchPieces(request(u"/stalled"_s), [&](const QByteArray &) {
        ++calls;
        return false;  // closes the stalled connection
    }, CancelToken())), 200);
    EXPECT_EQ(calls, 1);
}

} // namespace
