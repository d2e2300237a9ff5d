// The text recogniser behind both OCR services, as an interface so that tests can stand in
// for the engine. `TesseractRecognizer` is the real one.
#pragma once

#include <QImage>
#include <QStringList>

#include <optional>

// Accurate: the full recognition of folder preparation. Fast: the quicker settings of
// pasted images, with the same model and dictionary.
enum class RecognitionLevel { Accurate, Fast };

struct RecognizedText {
    // The text lines in reading order, each without its line end; blank lines left out.
    QStringList lines;
    // Set when the engine started but reported a failure while recognising (`lines` is then
    // empty).
    std::optional<QString> runError;
};

class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;
    // Recognises the English text in `image` (any format: it is put on white and converted
    // first). Called on worker threads, several at once. Throws TextRecognitionError when
    // the engine cannot run.
    [[nodiscard]] virtual RecognizedText recognize(const QImage &image, RecognitionLevel level) const = 0;
};
