/*
 * Prepares the environment and the folders in which tests run the built vexdig, and runs it
 * directly for comparison. useModelCache changes the environment of the whole process, and
 * children inherit it at their start, so it has to come before the program is launched.
 * copyFixture and writeManyFiles both write through writeFile, which creates parent folders and
 * throws if a file cannot be written in full.
 */
#include "VexdigTestSupport.h"
#include "test_paths.h"
#include "TestData.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <stdexcept>

#include <cstdlib>

namespace VexdigTest {

QString program()
{
    return QString::fromUtf8(VEXTALK_VEXDIG_PROGRAM);
}

QString fixtureModelCache()
{
    return QString::fromUtf8(VEXTALK_MODEL_CACHE);
}

void useModelCache(const QString &cache)
{
    const QByteArray path = QFile::encodeName(cache);
    ::setenv("CORVANE_CACHE_DIR", path.constData(), 1);
    ::setenv("HF_HOME", path.constData(), 1);
    ::setenv("HF_ENDPOINT", "http://127.0.0.1:9", 1);
    // Tests compare printed text, so values inherited from the calling shell, such as the common
    // colour switches, are cleared.
    for (const char *name : {"NO_COLOR", "CLICOLOR", "CLICOLOR_FORCE", "VEXDIG_LOG", "VEXDIG_BATCH_SIZE"})
        ::unsetenv(name);
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

void copyFixture(const QString &name, const QString &target)
{
    const QString source = testDataPath(u"Services/fixtures/") + name;
    QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read " + file.toStdString());
        writeFile(target + file.mid(source.size()), in.readAll());
    }
}

void writeManyFiles(const QString &folder, int count)
{
    for (int i = 0; i < count; ++i) {
        const QString line = QStringLiteral("Field note %1 about the lantern keeper number %1. The keeper walked %1 "
                                            "miles along the shore, counting gulls, shells and driftwood.\n")
                                 .arg(i);
        writeFile(QStringLiteral("%1/part%2/note%3.txt").arg(folder).arg(i % 10).arg(i), line.repeated(8).toUtf8());
    }
}

DirectRun runDirectly(const QStringList &arguments, const QString &workingFolder)
{
    QProcess process;
    process.setProgram(program());
    process.setArguments(arguments);
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    // Also false if the program could not be started, not just after 60 s.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        throw std::runtime_error("vexdig did not finish: " + arguments.join(u' ').toStdString());
    }
    // An exit code has meaning only after a normal exit, so a crash is given as -1.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

} // namespace VexdigTest
