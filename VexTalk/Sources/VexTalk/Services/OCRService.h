// Text in image files and page bitmaps for folder preparation: the image pass of the folder
// indexer and scanned PDF pages. Accurate recognition, English; the result is the recognised
// lines joined by "\n". Logger "com.morlenco.vextalk.ocr".
//
//   const QString text = co_await OCRService::extractText(path, token);
#pragma once

#include "Platform/CancelToken.h"

#include <QImage>
#include <QString>

#include <qcoro/qcorotask.h>

class OCRService {
public:
    OCRService() = delete;

    // The text in the image file at `path`. A file that cannot be loaded, or not turned into
    // a bitmap, gives "" with a warning. Throws what the recognition throws.
    static QCoro::Task<QString> extractText(QString path, CancelToken token);
    // The text in `image`; `label` names it in the log lines ("PDF page 3"). Decoding and
    // recognition run on the thread pool. A recognition failure is logged and thrown
    // (TextRecognitionError); no time limit, no retry.
    static QCoro::Task<QString> extractText(QImage image, QString label, CancelToken token);
};
