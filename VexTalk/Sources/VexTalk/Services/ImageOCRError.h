// The errors of pasted-image text recognition.
#pragma once

#include "Utilities/VexTalkError.h"

class ImageOCRError : public VexTalkError {
public:
    enum class Kind { TextRecognitionFailed, FailedToLoadImage };

    // "Text recognition failed: <message>".
    static ImageOCRError textRecognitionFailed(const QString &message)
    {
        return ImageOCRError(Kind::TextRecognitionFailed, QStringLiteral("Text recognition failed: ") + message);
    }
    // "Could not load image file".
    static ImageOCRError failedToLoadImage()
    {
        return ImageOCRError(Kind::FailedToLoadImage, QStringLiteral("Could not load image file"));
    }

    [[nodiscard]] Kind kind() const { return m_kind; }

private:
    ImageOCRError(Kind kind, QString description) : VexTalkError(std::move(description)), m_kind(kind) {}
    Kind m_kind;
};
