/*
 * Runs a folder search through a shared runner and narrows the hits by the caller's filters. The
 * search hands the query to the runner, waits for the reply and, when filters are active, drops
 * the hits that fail and cuts the rest to the requested number, keeping reply order. Paths are
 * compared relative to the searched folder, so the names of folders above it do not count when its
 * spelling is recognised. The date test comes last because it has to ask the file system.
 */
#include "Services/HybridSearchEngine.h"

#include "Platform/Logger.h"
#include "Services/VexdigService.h"
#include "Utilities/FilePaths.h"
#include "Utilities/TextUtilities.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// Built on first use, so it does not depend on the order in which globals are initialised.
const Logger &hybridSearchEngineLogger()
{
    static const Logger log(QStringLiteral("com.morlenco.vextalk.search"));
    return log;
}

// `path` relative to the searched folder, under any of the folder's spellings that
// `vexdig` reports (as given, absolute, with links resolved); else `path` itself.
QString relativeToFolder(const QString &path, const std::optional<QString> &folderPath)
{
    if (!folderPath || folderPath->isEmpty())
        return path;
    const QFileInfo folder(*folderPath);
    // The canonical path is empty when the folder does not exist, so empty spellings are skipped.
    for (QString base : {*folderPath, folder.absoluteFilePath(), folder.canonicalFilePath()}) {
        if (base.isEmpty())
            continue;
        // The slash makes the match end at a folder boundary: "/docs" becomes "/docs/", which
        // turns "/docs/sub/a.txt" into "sub/a.txt" but does not match "/docs2/a.txt".
        if (!base.endsWith(u'/'))
            base += u'/';
        if (path.startsWith(base))
            return path.mid(base.size());
    }
    return path;
}

bool withinDates(const QString &file, const SearchFilters &filters)
{
    if (!filters.dateFrom && !filters.dateTo)
        return true;
    const QFileInfo info(file);
    // A file that is gone has no date and is rejected, but only once a date bound is set.
    const QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
    if (!modified.isValid())
        return false;
    // Both bounds are inclusive and compared as local calendar days: a dateTo of 10 May at 09:00
    // still accepts a file changed on 10 May at 23:00.
    const QDate day = modified.toLocalTime().date();
    return (!filters.dateFrom || filters.dateFrom->toLocalTime().date() <= day) &&
           (!filters.dateTo || day <= filters.dateTo->toLocalTime().date());
}

} // namespace

HybridSearchEngine::HybridSearchEngine(std::shared_ptr<VexdigService> vexdigService)
    : m_vexdigService(vexdigService ? std::move(vexdigService)
                                    : std::make_shared<VexdigService>(
                                          VexdigService::bundledExecutable(QCoreApplication::applicationDirPath())))
{
}

bool HybridSearchEngine::passesFilters(const SearchResult &hit, const SearchFilters &filters,
                                       const std::optional<QString> &folderPath)
{
    const QString original = hit.originalFilePath();
    // An empty list accepts every type; letter case is ignored on both sides.
    if (!filters.fileTypes.isEmpty()) {
        const QString extension = lowercased(pathExtension(original));
        const bool listed = std::any_of(filters.fileTypes.begin(), filters.fileTypes.end(),
                                        [&](const QString &type) { return lowercased(type) == extension; });
        if (!listed)
            return false;
    }
    const QString relative = relativeToFolder(original, folderPath);
    if (filters.pathPattern && !relative.contains(*filters.pathPattern))
        return false;
    for (const QString &pattern : filters.excludePatterns) {
        // Blank patterns are skipped because an empty string is contained in every path and would
        // reject every hit.
        if (!pattern.trimmed().isEmpty() && relative.contains(pattern))
            return false;
    }
    return withinDates(original, filters);
}

QCoro::Task<QList<SearchResult>> HybridSearchEngine::search(QString query, std::optional<QString> folderPath,
                                                            int maxResults, CancelToken token, SearchFilters filters)
{
    // The runner is held for the whole search: nothing below touches the engine.
    const std::shared_ptr<VexdigService> runner = m_vexdigService;
    hybridSearchEngineLogger().debug(QStringLiteral("Starting search for: ") + query + QStringLiteral(" in path: ") +
                   folderPath.value_or(QStringLiteral("current directory")));
    const bool filtered = filters.isActive();
    QList<SearchResult> hits;
    try {
        // Filtering happens after the reply, so more hits are requested to leave enough over: for
        // 5 results the runner is asked for 50, for 80 it is asked for 80.
        hits = co_await runner->search(query, folderPath, filtered ? std::max(maxResults, kFilteredFetch) : maxResults,
                                       VexdigService::SearchOptions::json, token);
    } catch (const VexdigService::ServiceError &error) {
        hybridSearchEngineLogger().error(QStringLiteral("Search failed for '") + query + QStringLiteral("': ") + error.description());
        throw;
    }
    if (filtered) {
        hits.removeIf([&](const SearchResult &hit) { return !passesFilters(hit, filters, folderPath); });
        // The lower bound of 0 keeps the start of the erased range inside the list when maxResults
        // is negative; the list then ends up empty.
        if (hits.size() > maxResults)
            hits.erase(hits.begin() + std::max(maxResults, 0), hits.end());
    }
    hybridSearchEngineLogger().debug(QStringLiteral("Search returned %1 results for: ").arg(hits.size()) + query);
    co_return hits;
}
