// The folder search of the chat and the agent: `vexdig search --json` through a runner of its
// own (or a given one), with the search screen's filters applied to the hits.
//
//   HybridSearchEngine engine;   // its own runner, with the program beside the app if present
//   QList<SearchResult> hits = co_await engine.search(query, folder, 5, token);
#pragma once

#include "Models/SearchFilters.h"
#include "Models/SearchResult.h"
#include "Platform/CancelToken.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class VexdigService;

class HybridSearchEngine {
public:
    // Without a runner the engine makes its own, with "<app folder>/bin/vexdig" when present.
    explicit HybridSearchEngine(std::shared_ptr<VexdigService> vexdigService = nullptr);
    HybridSearchEngine(const HybridSearchEngine &) = delete;
    HybridSearchEngine &operator=(const HybridSearchEngine &) = delete;

    [[nodiscard]] const std::shared_ptr<VexdigService> &vexdigService() const { return m_vexdigService; }

    // At most `maxResults` hits in reply order; with active filters only those that pass them,
    // taken from at least kFilteredFetch hits. Throws what the runner throws. The engine may be
    // destroyed while a search runs.
    QCoro::Task<QList<SearchResult>> search(QString query, std::optional<QString> folderPath, int maxResults,
                                            CancelToken token, SearchFilters filters = {});

    // Whether `hit` passes `filters` (folder: the searched folder, which relative paths start from).
    [[nodiscard]] static bool passesFilters(const SearchResult &hit, const SearchFilters &filters,
                                            const std::optional<QString> &folderPath);

    static constexpr int kFilteredFetch = 50;

private:
    std::shared_ptr<VexdigService> m_vexdigService;
};
