// The local model list against the fake server: the names read from GET /api/tags, the error
// texts of every failure, a failure keeping the earlier names, the silent mode, and a list
// destroyed while its request runs.
#include "ViewModels/LocalModelList.h"

#include "Platform/HttpClient.h"
#include "EventLoop.h"
#include "Services/AIServiceTestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using nlohmann::json;

namespace {

// The whole body becomes the single entry of "lines".
json answer(const std::string &body, int status = 200)
{
    return json{{"status", status}, {"lines", json::array({body})}};
}

// The base URL of `server`, or `text` with "${server}" standing for it.
QString baseURL(const FakeServer &server, const QString &text = u"${server}"_s)
{
    QString url = text;
    return url.replace(u"${server}"_s, server.url(QString()).toString());
}

// Relies on fetch() raising loading() before it returns; otherwise the wait would end at once,
// before the answer. False means the list was still loading after 20 s.
bool finished(const LocalModelList &list)
{
    return waitUntil([&] { return !list.loading(); }, std::chrono::seconds(20));
}

class LocalModelListTest : public ::testing::Test {
protected:
    AIServiceFixture f;
    // Declared after the fixture whose settings it is built on, so it is destroyed before them.
    LocalModelList list{f.settings};

    // The scale is static state shared by the tests, and a failed ASSERT leaves a test before its
    // own reset, so it is put back here as well.
    void TearDown() override { HttpClient::setTimeoutScaleForTesting(1.0); }
};

struct Answer {
    const char *name;
    json response;  // the second answer of GET /api/tags
    QStringList names;
    QString error;  // empty: a success with `names`
};

TEST_F(LocalModelListTest, EachAnswerGivesItsNamesOrItsErrorAndAFailureKeepsTheEarlierNames)
{
    // The failures fall into three groups. JSON of the wrong shape is badShape, and one element
    // that is not an object spoils the whole list. A body that is not JSON, or is a bare number or
    // string, is cannotConnect. Status 204 or 404 is notResponding. An object whose name is
    // missing or not text is merely skipped: of four entries, "ok" alone remains.
    const std::vector<Answer> answers{
        {"names sorted by character", answer(R"({"models":[{"name":"b"},{"name":"A"},{"name":"a"}]})"), {u"A"_s, u"a"_s, u"b"_s}, {}},
        // UTF-16 order would put U+1F600 (D83D DE00) before U+FF21.
        {"code-point order", answer(R"({"models":[{"name":"\uD83D\uDE00"},{"name":"\uFF21"}]})"),
         {QString(QChar(0xFF21)), QString::fromUcs4(U"\U0001F600")}, {}},
        {"duplicates kept, digits as characters", answer(R"({"models":[{"name":"m10"},{"name":"m9"},{"name":"m10"}]})"),
         {u"m10"_s, u"m10"_s, u"m9"_s}, {}},
        {"an empty list", answer(R"({"models":[]})"), {}, {}},
        {"names that are missing or not text", answer(R"({"models":[{"model":"x"},{"name":5},{"name":null},{"name":"ok","size":1}]})"),
         {u"ok"_s}, {}},
        {"an element that is not an object", answer(R"({"models":[{"name":"a"},3]})"), {u"earlier"_s}, LocalModelErrors::badShape},
        {"a top-level array", answer(R"([{"name":"a"}])"), {u"earlier"_s}, LocalModelErrors::badShape},
        {"no models key", answer(R"({"tags":[]})"), {u"earlier"_s}, LocalModelErrors::badShape},
        {"models not an array", answer(R"({"models":{"name":"a"}})"), {u"earlier"_s}, LocalModelErrors::badShape},
        {"not JSON", answer("<html>hello</html>"), {u"earlier"_s}, LocalModelErrors::cannotConnect},
        {"a bare number", answer("42"), {u"earlier"_s}, LocalModelErrors::cannotConnect},
        {"a bare string", answer(R"("models")"), {u"earlier"_s}, LocalModelErrors::cannotConnect},
        {"status 204", answer("", 204), {u"earlier"_s}, LocalModelErrors::notResponding},
        {"status 404", answer(R"({"error":"not found"})", 404), {u"earlier"_s}, LocalModelErrors::notResponding},
    };
    for (const Answer &row : answers) {
        SCOPED_TRACE(row.name);
        // The route's answers are used in order: the first fetch gets "earlier", the second the
        // row's own response. That gives a failing row a name to keep.
        const auto server = f.serve({{"GET /api/tags", {answer(R"({"models":[{"name":"earlier"}]})"), row.response}}});
        f.settings.setCustomBaseURL(baseURL(*server));
        list.fetch();
        ASSERT_TRUE(finished(list));
        ASSERT_EQ(list.models(), QStringList{u"earlier"_s});

        // Created after the first fetch has finished, so the count of 2 is the second fetch alone:
        // loading on, then off.
        QSignalSpy loading(&list, &LocalModelList::loadingChanged);
        list.fetch();
        EXPECT_TRUE(list.loading());
        EXPECT_TRUE(list.error().isEmpty());
        ASSERT_TRUE(finished(list));
        EXPECT_EQ(list.models(), row.names);
        EXPECT_EQ(list.error(), row.error);
        EXPECT_EQ(loading.count(), 2);
    }
}

struct Address {
    const char *name;
    QString baseURL;  // "${server}": the fake server's address
    QString error;
    double timeoutScale = 1.0;
};

TEST_F(LocalModelListTest, AnAddressThatFailsGivesItsErrorAndKeepsTheEarlierNames)
{
    // The space makes the first address invalid, while the ftp one is well formed but has the
    // wrong scheme. For the late row the scale of 0.02 turns 60 s into 1.2 s, well inside the 20 s
    // that finished() allows.
    const std::vector<Address> addresses{
        {"not a URL", u"http://exa mple"_s, LocalModelErrors::invalidURL},
        {"no scheme of the web", u"ftp://127.0.0.1"_s, LocalModelErrors::invalidURL},
        {"a closed port", u"http://127.0.0.1:9"_s, LocalModelErrors::cannotConnect},
        // The fake answers this path an hour late; the idle time-out (60 s, scaled) ends the wait.
        {"an answer that never comes", u"${server}/late"_s, LocalModelErrors::cannotConnect, 0.02},
    };
    for (const Address &row : addresses) {
        SCOPED_TRACE(row.name);
        // The second route matches the base URL "${server}/late" once "/api/tags" has been joined
        // to it.
        const auto server = f.serve({{"GET /api/tags", {answer(R"({"models":[{"name":"earlier"}]})")}},
                                     {"GET /late/api/tags", {{{"head_delay", 3600}, {"lines", json::array({"{}"})}}}}});
        f.settings.setCustomBaseURL(baseURL(*server));
        list.fetch();
        ASSERT_TRUE(finished(list));
        ASSERT_EQ(list.models(), QStringList{u"earlier"_s});

        // Set after the seeding fetch, which thus keeps the full time-out, and put back as soon as
        // the scaled fetch is over.
        HttpClient::setTimeoutScaleForTesting(row.timeoutScale);
        f.settings.setCustomBaseURL(baseURL(*server, row.baseURL));
        list.fetch();
        ASSERT_TRUE(finished(list));
        HttpClient::setTimeoutScaleForTesting(1.0);
        EXPECT_EQ(list.models(), QStringList{u"earlier"_s});
        EXPECT_EQ(list.error(), row.error);
        if (row.error == LocalModelErrors::invalidURL) {
            // The one request is the seeding fetch, so the invalid address never reached the
            // server.
            EXPECT_EQ(server->requests().size(), 1u);  // nothing was sent
        }
    }
}

TEST_F(LocalModelListTest, TheURLIsTheBaseURLWithThePathJoinedAsText)
{
    f.settings.setCustomBaseURL(u"http://127.0.0.1:11434/"_s);
    // The slash at the end of the base URL is not folded into the path's own, hence "//api/tags".
    EXPECT_EQ(modelTagsURL(f.settings.effectiveBaseURL()), u"http://127.0.0.1:11434//api/tags"_s);
    // An empty custom URL falls back to the default address on localhost.
    f.settings.setCustomBaseURL(QString());
    EXPECT_EQ(modelTagsURL(f.settings.effectiveBaseURL()), u"http://localhost:11434/api/tags"_s);
}

TEST_F(LocalModelListTest, ASilentListKeepsNoErrorText)
{
    // Uses the closed port that gives cannotConnect in the address test; here loading still ends,
    // but no text is left behind.
    list.setSilent(true);
    f.settings.setCustomBaseURL(u"http://127.0.0.1:9"_s);
    list.fetch();
    ASSERT_TRUE(finished(list));
    EXPECT_TRUE(list.error().isEmpty());
    EXPECT_TRUE(list.models().isEmpty());
}

// Entry 0 is the default and has the empty string as its value, so the names are shifted by one.
// The server sends qwen before llama, sorting gives {llama, qwen}, and qwen therefore lands at
// index 2.
TEST_F(LocalModelListTest, ThePickerEntriesStandForTheDefaultAndTheNames)
{
    const auto server = f.serve({{"GET /api/tags", {answer(R"({"models":[{"name":"qwen"},{"name":"llama"}]})")}}});
    f.settings.setCustomBaseURL(baseURL(*server));
    list.fetch();
    ASSERT_TRUE(finished(list));
    EXPECT_EQ(list.pickerTexts(u"llama3.2:3b"_s), (QStringList{u"Default (llama3.2:3b)"_s, u"llama"_s, u"qwen"_s}));
    EXPECT_EQ(list.pickerIndex(QString()), 0);
    EXPECT_EQ(list.pickerIndex(u"qwen"_s), 2);
    EXPECT_EQ(list.pickerIndex(u"gone:latest"_s), -1);  // marks no entry
    EXPECT_EQ(list.pickerValue(0), QString());
    EXPECT_EQ(list.pickerValue(1), u"llama"_s);
}

TEST_F(LocalModelListTest, AListDestroyedWithItsRequestRunningEndsTheTransfer)
{
    // The 2 s delay keeps the request open while the list is destroyed. The last wait of 2.5 s
    // outlasts it, so an answer that still had somewhere to go would show up within the test.
    const auto server = f.serve({{"GET /api/tags", {{{"head_delay", 2}, {"lines", json::array({R"({"models":[{"name":"late"}]})"})}}}}});
    f.settings.setCustomBaseURL(baseURL(*server));
    auto owned = std::make_unique<LocalModelList>(f.settings);
    owned->fetch();
    // The count belongs to HttpClient as a whole, so this also needs earlier requests to have
    // ended.
    ASSERT_EQ(HttpClient::runningRequestCount(), 1);
    owned.reset();
    EXPECT_TRUE(waitUntil([] { return HttpClient::runningRequestCount() == 0; }));
    // The late answer finds nothing to write into.
    EXPECT_TRUE(waitPast(std::chrono::milliseconds(2500)));
}

} // namespace
