// Running the built `vexdig` in tests: the fixture model cache for this process and its
// children (the hub behind a closed port), fixture folders, and direct runs to compare with.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace VexdigTest {

// The program of this build.
[[nodiscard]] QString program();

// Sets CORVANE_CACHE_DIR and HF_HOME to `cache` and HF_ENDPOINT to a closed local port.
void useModelCache(const QString &cache);
// The fixture model cache of this build.
[[nodiscard]] QString fixtureModelCache();

// Copies the fixture folder `name` (below tests/Services/fixtures) to `target`.
void copyFixture(const QString &name, const QString &target);
// Writes `count` small text files with distinct contents into `folder`.
void writeManyFiles(const QString &folder, int count);
// Writes `content` to `path`, creating parent folders.
void writeFile(const QString &path, const QByteArray &content);

struct DirectRun {
    int status = -1;
    QByteArray standardOutput;
    QByteArray standardError;
};
// Runs `vexdig arguments` to its end (at most 60 s) in `workingFolder`.
[[nodiscard]] DirectRun runDirectly(const QStringList &arguments, const QString &workingFolder = {});

} // namespace VexdigTest
