#include "Services/TesseractRecognizer.h"

#include "Services/ImageDecoding.h"
#include "Services/TextRecognitionError.h"

#include <QFile>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <map>

#include <omp.h>

namespace {

// Tesseract's own bounds for a source resolution; screenshots without one count as 96 dpi.
constexpr int kMinimumDpi = 70;
constexpr int kMaximumDpi = 2400;
constexpr int kDefaultDpi = 96;

int resolutionOf(const QImage &image)
{
    const int dpi = qRound(image.dotsPerMeterX() * 0.0254);
    return dpi >= kMinimumDpi && dpi <= kMaximumDpi ? dpi : kDefaultDpi;
}

// The engine of this thread for `dataFolder`, made and initialised on first use.
tesseract::TessBaseAPI &engineFor(const QString &dataFolder)
{
    thread_local std::map<QString, std::unique_ptr<tesseract::TessBaseAPI>> engines;
    auto found = engines.find(dataFolder);
    if (found != engines.end())
        return *found->second;
    // The pool's worker threads are the parallelism: Tesseract's own OpenMP threads inside
    // each of them would oversubscribe the processors, and its spinning threads slow a busy
    // machine to a crawl.
    omp_set_max_active_levels(0);
    auto engine = std::make_unique<tesseract::TessBaseAPI>();
    // Tesseract writes its diagnostics to this (process-wide) file instead of the console.
    engine->SetVariable("debug_file", "/dev/null");
    const QByteArray folder = QFile::encodeName(dataFolder);
    if (engine->Init(dataFolder.isEmpty() ? nullptr : folder.constData(), "eng", tesseract::OEM_LSTM_ONLY) != 0) {
        const QString where = dataFolder.isEmpty() ? QStringLiteral("Tesseract's data folder") : dataFolder;
        throw TextRecognitionError(
            QStringLiteral("The English text recognition data (eng.traineddata) could not be loaded from %1; "
                           "install the package tesseract-ocr-eng")
                .arg(where));
    }
    return *engines.emplace(dataFolder, std::move(engine)).first->second;
}

// Frees the image and results of a recognition when it ends.
class ClearOnExit {
public:
    explicit ClearOnExit(tesseract::TessBaseAPI &engine) : m_engine(engine) {}
    ~ClearOnExit() { m_engine.Clear(); }
    ClearOnExit(const ClearOnExit &) = delete;
    ClearOnExit &operator=(const ClearOnExit &) = delete;

private:
    tesseract::TessBaseAPI &m_engine;
};

QStringList textLines(tesseract::TessBaseAPI &engine)
{
    QStringList lines;
    const std::unique_ptr<tesseract::ResultIterator> line(engine.GetIterator());
    if (!line)
        return lines;
    do {
        const std::unique_ptr<char[]> utf8(line->GetUTF8Text(tesseract::RIL_TEXTLINE));
        if (!utf8)
            continue;
        QString text = QString::fromUtf8(utf8.get());
        while (text.endsWith(u'\n') || text.endsWith(u'\r'))
            text.chop(1);
        if (!text.trimmed().isEmpty())
            lines.append(text);
    } while (line->Next(tesseract::RIL_TEXTLINE));
    return lines;
}

} // namespace

std::shared_ptr<const TextRecognizer> TesseractRecognizer::shared()
{
    static const auto instance = std::make_shared<const TesseractRecognizer>();
    return instance;
}

RecognizedText TesseractRecognizer::recognize(const QImage &image, RecognitionLevel level) const
{
    const QImage bitmap = recognitionBitmap(image);
    if (bitmap.isNull())
        throw TextRecognitionError(QStringLiteral("The image could not be converted for text recognition"));
    tesseract::TessBaseAPI &engine = engineFor(m_dataFolder);
    engine.SetPageSegMode(tesseract::PSM_AUTO);
    engine.SetVariable("tessedit_do_invert", level == RecognitionLevel::Accurate ? "1" : "0");
    const ClearOnExit clear(engine);
    engine.SetImage(bitmap.constBits(), bitmap.width(), bitmap.height(), bitmap.depth() / 8, int(bitmap.bytesPerLine()));
    engine.SetSourceResolution(resolutionOf(bitmap));
    if (engine.Recognize(nullptr) != 0)
        return {{}, QStringLiteral("Tesseract could not recognise the %1×%2 image").arg(bitmap.width()).arg(bitmap.height())};
    return {textLines(engine), std::nullopt};
}
