// Starts tests/fakes/fake_server.py for one test, reads its port, reads its request log,
// and stops exactly that process when destroyed.
//
//   FakeServer server({.scenario = dir.write("s.json", ...)});
//   QUrl url = server.url(u"/api/chat"_s);
//   QList<nlohmann::json> requests = server.requests();
#pragma once

#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

struct FakeServerOptions {
    std::optional<std::filesystem::path> scenario;
    std::optional<std::filesystem::path> staticFolder;
    std::optional<std::filesystem::path> tlsCertificate;  // with tlsKey
    std::optional<std::filesystem::path> tlsKey;
};

class FakeServer {
public:
    explicit FakeServer(const FakeServerOptions &options = {});  // throws std::runtime_error
    ~FakeServer();
    FakeServer(const FakeServer &) = delete;
    FakeServer &operator=(const FakeServer &) = delete;

    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] QUrl url(const QString &path) const;
    // The request log, one entry per finished request.
    [[nodiscard]] std::vector<nlohmann::json> requests() const;

private:
    void stop();

    pid_t m_pid = -1;
    int m_port = 0;
    bool m_tls = false;
    std::filesystem::path m_folder;
};

// One line of an Ollama chat stream: `content` (and `thinking`, when given) from the assistant,
// or the closing line when `done`; for scenarios and transcripts.
std::string ollamaChatLine(const QString &content, bool done, const QString &thinking = {});
