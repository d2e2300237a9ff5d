// Provider settings over a private defaults file and an in-memory keyring, an AIService over
// them, and fake servers answering scripted routes.
//
//   AIServiceFixture f;
//   auto server = f.serve({{"POST /api/chat", {{{"lines", {...}}}}}});
//   f.settings.setCustomBaseURL(baseOf(*server));
#pragma once

#include "Platform/DefaultsStore.h"
#include "Services/AIService.h"
#include "Services/AISettings.h"
#include "fakes/FakeSecretStore.h"
#include "fakes/FakeServer.h"

#include "test_support/temp_dir.h"

#include <QThread>

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

struct AIServiceFixture {
    test_support::TempDir dir;
    DefaultsStore defaults{QString::fromStdString((dir.path() / "defaults.json").string())};
    FakeSecretStore secrets;
    AISettings settings{defaults, secrets};
    AIService service{settings};

    // A fake server answering with `routes` (a scenario's "routes" object).
    std::unique_ptr<FakeServer> serve(const nlohmann::json &routes)
    {
        const auto path = dir.path() / ("scenario" + std::to_string(++m_scenarios) + ".json");
        std::ofstream(path) << nlohmann::json{{"routes", routes}}.dump();
        return std::make_unique<FakeServer>(FakeServerOptions{.scenario = path});
    }

private:
    int m_scenarios = 0;
};

// The fake logs a request once it has finished answering, which can be after the client
// has its answer: wait (at most 30 s) until `count` requests are logged.
inline std::vector<nlohmann::json> loggedRequests(const FakeServer &server, size_t count = 1)
{
    std::vector<nlohmann::json> requests = server.requests();
    for (int i = 0; i < 1500 && requests.size() < count; ++i) {
        QThread::msleep(20);
        requests = server.requests();
    }
    return requests;
}

inline QString baseOf(const FakeServer &server, const QString &prefix = {})
{
    return QStringLiteral("http://127.0.0.1:%1").arg(server.port()) + prefix;
}
