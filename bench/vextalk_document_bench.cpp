// VexTalk document text and folder preparation, against the command-line tools doing the
// same work, measured in the same run.
//
// BM_PdfText: a 300-page text PDF through DocumentExtractorService::extractTextFromPDF against
// `pdftotext -enc UTF-8 <file> -`. `vs_reference` = ours / the command's; goal <= 1.3.
// BM_PdfRecognition: a 10-page scanned PDF (the recognition road) against `pdftoppm -r 144
// -png` followed by `tesseract <page> stdout -l eng` on each page. Goal <= 1.0.
// BM_UnchangedFolder: both preparation passes of the indexer over 20,000 files, 2,000 of them
// images and documents already in the manifest, against `find <folder> -type f` piped to
// `sha256sum` over the same candidate files. Goal <= 1.5; `files_per_second` is ours.
#include <benchmark/benchmark.h>

#include "AwaitTask.h"
#include "DocumentFixtures.h"
#include "OCRTestImages.h"
#include "Platform/CancelToken.h"
#include "Platform/Logger.h"
#include "Services/DocumentExtractorService.h"
#include "Services/DocumentIndexer.h"
#include "Services/VexdigService.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <stdexcept>

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `program arguments` (or a shell line when `program` is /bin/sh) to its end; the output.
QByteArray runCommand(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(300'000) || process.exitCode() != 0)
        throw std::runtime_error("command failed: " + program.toStdString());
    return process.readAllStandardOutput();
}

QTemporaryDir &scratch()
{
    static QTemporaryDir folder;
    return folder;
}

void BM_PdfText(benchmark::State &state)
{
    const QString file = scratch().filePath(QStringLiteral("text.pdf"));
    QStringList pages;
    for (int page = 0; page < 300; ++page) {
        QStringList lines;
        for (int line = 0; line < 40; ++line)
            lines.append(QStringLiteral("Page %1 line %2: quarterly receipts, ledgers and the census of llamas").arg(page).arg(line));
        pages.append(lines.join(u'\n'));
    }
    if (!writeTextPdf(file, pages))
        throw std::runtime_error("cannot write the PDF");
    double ours = 0, reference = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(awaitTask(DocumentExtractorService::extractTextFromPDF(file, CancelToken())));
        ours += secondsSince(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(runCommand(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), file, QStringLiteral("-")}));
        reference += secondsSince(start);
    }
    state.counters["vs_reference"] = ours / reference;
}
BENCHMARK(BM_PdfText)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

void BM_PdfRecognition(benchmark::State &state)
{
    const QString file = scratch().filePath(QStringLiteral("scan.pdf"));
    QList<QImage> pages;
    for (int page = 0; page < 10; ++page) {
        QStringList lines;
        for (int line = 0; line < 8; ++line)
            lines.append(QStringLiteral("Scanned page %1 line %2 of the census").arg(page).arg(line));
        pages.append(renderTextImage(lines, Qt::white, 24));
    }
    if (!writeImagePdf(file, pages))
        throw std::runtime_error("cannot write the PDF");
    const QString rendered = scratch().filePath(QStringLiteral("pages"));
    double ours = 0, reference = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(awaitTask(DocumentExtractorService::extractTextFromPDF(file, CancelToken())));
        ours += secondsSince(start);
        QDir(rendered).removeRecursively();
        QDir().mkpath(rendered);
        start = std::chrono::steady_clock::now();
        runCommand(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("144"), QStringLiteral("-png"), file, rendered + QStringLiteral("/page")});
        for (const QString &page : QDir(rendered).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name))
            benchmark::DoNotOptimize(runCommand(QStringLiteral("tesseract"), {rendered + u'/' + page, QStringLiteral("stdout"), QStringLiteral("-l"), QStringLiteral("eng")}));
        reference += secondsSince(start);
    }
    state.counters["vs_reference"] = ours / reference;
}
BENCHMARK(BM_PdfRecognition)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_UnchangedFolder(benchmark::State &state)
{
    constexpr int kFiles = 20'000;
    constexpr int kCandidates = 2'000;
    const QString folder = scratch().filePath(QStringLiteral("folder"));
    for (int i = 0; i < kFiles; ++i) {
        const QString directory = folder + QStringLiteral("/d%1").arg(i % 100);
        QDir().mkpath(directory);
        // Candidates: a quarter images, the rest PDFs; each a few kilobytes.
        const QString name = i < kCandidates ? QStringLiteral("f%1.%2").arg(i).arg(i % 4 == 0 ? u"png"_qs : u"pdf"_qs)
                                             : QStringLiteral("f%1.txt").arg(i);
        QFile out(directory + u'/' + name);
        if (!out.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the folder");
        out.write(QByteArray(4096, char('a' + i % 26)) + QByteArray::number(i));
    }
    // One run records every candidate (the stand-in gives each image text; the PDFs are not
    // readable and are recorded without text).
    VexdigService missing(QStringLiteral("/nonexistent/vexdig"), QStringList());
    DocumentIndexer indexer(&missing, [](QString, CancelToken) -> QCoro::Task<QString> { co_return QStringLiteral("text"); });
    auto prepare = [&] {
        try {
            awaitTask(indexer.indexFolder(folder, false, {}, CancelToken()));
        } catch (const VexdigService::ServiceError &) {
            // the runner has no program: only the preparation is measured
        }
    };
    prepare();
    const QString shellLine = QStringLiteral("find '%1' -type f \\( -name '*.png' -o -name '*.pdf' \\) -print0 | xargs -0 sha256sum").arg(folder);
    double ours = 0, reference = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        prepare();
        ours += secondsSince(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(runCommand(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), shellLine}));
        reference += secondsSince(start);
    }
    state.counters["vs_reference"] = ours / reference;
    state.counters["files_per_second"] = double(kFiles) * double(state.iterations()) / ours;
}
BENCHMARK(BM_UnchangedFolder)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    Logger::configure(QStringLiteral("warning"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
