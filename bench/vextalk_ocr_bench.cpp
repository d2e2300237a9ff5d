// VexTalk text recognition on 20 screenshots of 10 lines each, drawn at start-up.
//
// BM_OCRServiceVsCommand: OCRService (one engine per worker thread, loaded once) against the
// `tesseract` command started once per image with the same language, engine and layout
// (-l eng --oem 1 --psm 3). `vs_reference` = our time / the command's; goal <= 1.0.
// BM_FastVsAccurate: the pasted-image service (fast settings) against OCRService (accurate)
// on the same images. `vs_reference` = fast time / accurate time; goal <= 0.8.
// `missed_words` (and `missed_words_reference`) count fixture words not found; both must be 0.
#include <benchmark/benchmark.h>

#include "OCRTestImages.h"
#include "Services/ImageOCRService.h"
#include "Services/OCRService.h"
#include "Services/TesseractRecognizer.h"

#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdlib>

namespace {

constexpr int kImages = 20;
constexpr int kLinesPerImage = 10;

struct Screenshot {
    QString path;
    QStringList words;
};

const QList<Screenshot> &screenshots()
{
    static QTemporaryDir folder;
    static const QList<Screenshot> all = [] {
        static const QStringList vocabulary = QStringLiteral(
            "index folder search result document chapter window button settings profile message thread "
            "export import server client request answer status progress error warning network account "
            "library prompt history filter option column record session keyboard shortcut preview")
                                                  .split(u' ');
        QList<Screenshot> list;
        for (int image = 0; image < kImages; ++image) {
            QStringList lines;
            Screenshot shot;
            for (int line = 0; line < kLinesPerImage; ++line) {
                QStringList words;
                for (int word = 0; word < 5; ++word)
                    words.append(vocabulary[(image * 7 + line * 5 + word * 3) % vocabulary.size()]);
                shot.words += words;
                lines.append(words.join(u' '));
            }
            shot.path = folder.filePath(QStringLiteral("shot-%1.png").arg(image));
            if (!renderTextImage(lines, Qt::white, 18).save(shot.path))
                std::abort();
            list.append(shot);
        }
        return list;
    }();
    return all;
}

int missedWords(const Screenshot &shot, const QString &text)
{
    const QStringList found = upperCaseWords(text);
    int missed = 0;
    for (const QString &word : shot.words)
        missed += found.contains(word.toUpper()) ? 0 : 1;
    return missed;
}

QString accurateText(const Screenshot &shot)
{
    return QCoro::waitFor(OCRService::extractText(shot.path, CancelToken()));
}

QString fastText(const Screenshot &shot)
{
    static const ImageOCRService service(TesseractRecognizer::shared());
    return QCoro::waitFor(service.extractText(QUrl::fromLocalFile(shot.path), CancelToken()));
}

QString commandText(const Screenshot &shot)
{
    QProcess tesseract;
    tesseract.start(QStringLiteral("tesseract"), {shot.path, QStringLiteral("stdout"), QStringLiteral("-l"), QStringLiteral("eng"),
                                                  QStringLiteral("--oem"), QStringLiteral("1"), QStringLiteral("--psm"), QStringLiteral("3")});
    if (!tesseract.waitForFinished(60000))
        std::abort();
    return QString::fromUtf8(tesseract.readAllStandardOutput());
}

// Seconds for every screenshot through `recognize`, adding the words it missed to `missed`.
template<typename Recognize>
double secondsOverAll(Recognize recognize, int &missed)
{
    const auto start = std::chrono::steady_clock::now();
    for (const Screenshot &shot : screenshots())
        missed += missedWords(shot, recognize(shot));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template<typename Ours, typename Reference>
void compare(benchmark::State &state, Ours ours, Reference reference)
{
    (void)screenshots();
    (void)accurateText(screenshots().front());  // the first engine loads outside the timing
    double oursSeconds = 0;
    double referenceSeconds = 0;
    int oursMissed = 0;
    int referenceMissed = 0;
    for (auto _ : state) {
        oursSeconds += secondsOverAll(ours, oursMissed);
        referenceSeconds += secondsOverAll(reference, referenceMissed);
    }
    state.counters["vs_reference"] = oursSeconds / referenceSeconds;
    state.counters["images_per_s"] = benchmark::Counter(double(kImages) * double(state.iterations()) / oursSeconds);
    state.counters["missed_words"] = oursMissed;
    state.counters["missed_words_reference"] = referenceMissed;
}

void BM_OCRServiceVsCommand(benchmark::State &state)
{
    compare(state, accurateText, commandText);
}
BENCHMARK(BM_OCRServiceVsCommand)->Unit(benchmark::kSecond)->Iterations(1);

void BM_FastVsAccurate(benchmark::State &state)
{
    compare(state, fastText, accurateText);
}
BENCHMARK(BM_FastVsAccurate)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
