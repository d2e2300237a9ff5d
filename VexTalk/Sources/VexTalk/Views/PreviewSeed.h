// What a preview fixture's "seed" object sets up before its view is made: the clock, the time
// zone, the defaults, the API keys, the chat store, the chat view model with its state and the
// window state. Read once, checked whole; `PreviewSession` carries it out.
//
//   "seed": {
//     "now": "2025-03-01T14:05:09.000Z", "timeZone": "Europe/Berlin",
//     "defaults": {"ai_provider": "OpenAI", "ai_base_url": "${fakeServer}"},
//     "secrets": {"OpenAI": "sk-test"}, "keyring": false,
//     "folders": [{"path": "~/Projects/atlas", "indexed": true}],
//     "database": {"threads": [...], "messages": [...], "prompts": [...],
//                  "savedQueries": [...], "searchHistory": [...]},   (or false)
//     "viewModel": {"currentThreadId": "t1", "errorMessage": "No index"},   (or true)
//                  ("listedMessages": [...] lists messages with what the store drops;
//                   "rowStates": {"m1": {"isHovering": true}} sets rows' view state)
//     "window": {"showSidebar": false}
//   }
//
// "folders" are made in the session's home ("~/"), with an index store when "indexed"; an
// "activeFolderPath" starting with "~/" names one of them. Records are in their JSON forms
// (docs/record-json.md); defaults in the file's form
// (docs/defaults-format.md), "${fakeServer}" in a text standing for the address of the fake
// server the screenshot run starts (`kPreviewServerVariable`; the text stays while it is not
// set); "keyring": false makes the keys' store unavailable, "database": false the chat store (it cannot be opened); "viewModel" entries go through the view model's own setters, in
// the order of the entry table in PreviewSeed.cpp; "window" entries name ChatWindowState's flags.
#pragma once

#include "Models/JsonCoding.h"
#include "Platform/DefaultsStore.h"
#include "Services/ChatDatabase.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class ChatViewModel;

struct PreviewSeed {
    using ViewModelEntry = std::function<void(ChatViewModel &)>;
    struct Folder {
        QString path;  // below the session's home
        bool indexed = false;
    };

    std::optional<QDateTime> now;
    std::optional<QString> timeZone;  // an IANA name
    std::vector<std::pair<QString, DefaultsValue>> defaults;
    QMap<QString, QString> secrets;  // destination -> API key
    bool keyring = true;             // false: every call of the keys' store fails
    QList<Folder> folders;
    ChatRecords database;
    bool databaseOpens = true;  // false: the chat store cannot be opened
    bool makesViewModel = false;
    std::vector<ViewModelEntry> viewModelEntries;  // in table order
    QList<std::pair<QString, bool>> window;
};

// The environment variable with the fake server's address ("http://127.0.0.1:PORT").
inline constexpr const char *kPreviewServerVariable = "VEXTALK_PREVIEW_SERVER";

// The seed object of a fixture; DecodingError whose coding path names the failing field
// below "seed" ("database.threads[0].createdAt", "viewModel.searchMode").
[[nodiscard]] PreviewSeed decodePreviewSeed(const Json &json);
