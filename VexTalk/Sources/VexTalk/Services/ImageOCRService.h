// Text in a pasted image, for the chat input field: fast recognition, the recognised lines
// joined by "\n" and trimmed at both ends. One per input field. Logger
// "com.morlenco.vextalk.image-ocr".
#pragma once

#include "Platform/CancelToken.h"
#include "Platform/Logger.h"
#include "Services/TextRecognizer.h"

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>

class ImageOCRService {
public:
    explicit ImageOCRService(std::shared_ptr<const TextRecognizer> recognizer);

    // The text in the image file at the local-file `url`, possibly "". Throws
    // ImageOCRError::failedToLoadImage when it cannot be loaded or converted to a bitmap, and
    // the recogniser's TextRecognitionError when the engine cannot run; a failure the engine
    // reports while recognising is logged and gives "". The service must outlive the call
    // unless `token` is cancelled first.
    QCoro::Task<QString> extractText(QUrl url, CancelToken token) const;

private:
    Logger m_logger{QStringLiteral("com.morlenco.vextalk.image-ocr")};
    std::shared_ptr<const TextRecognizer> m_recognizer;
};
