// Text recognition with Tesseract 5 (LSTM engine, English, dictionary on). Each worker
// thread initialises one engine on first use and keeps it until the thread ends: loading
// the language data costs more than recognising a screenshot. Tesseract's own console
// output is silenced.
//
//   Accurate: automatic page layout, with the extra pass for inverted (light on dark) text.
//   Fast:     the same without the inverted-text pass (see bench/vextalk_ocr_bench.cpp).
// Tesseract runs single-threaded inside each worker: the pool is the parallelism.
#pragma once

#include "Services/TextRecognizer.h"

#include <QString>

#include <memory>

class TesseractRecognizer final : public TextRecognizer {
public:
    // Reads "eng.traineddata" from `dataFolder`, or from Tesseract's installed data folder
    // (TESSDATA_PREFIX, else the Debian place) when it is empty.
    explicit TesseractRecognizer(QString dataFolder = {}) : m_dataFolder(std::move(dataFolder)) {}

    // The recogniser of the app, over the installed data.
    [[nodiscard]] static std::shared_ptr<const TextRecognizer> shared();

    [[nodiscard]] RecognizedText recognize(const QImage &image, RecognitionLevel level) const override;

private:
    QString m_dataFolder;
};
