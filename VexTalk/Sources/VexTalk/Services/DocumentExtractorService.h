// The plain text of PDF and Word files, for the document sidecars of folder preparation.
// Logger "com.morlenco.vextalk.document-extractor".
//
//   const QString pdfText = co_await DocumentExtractorService::extractTextFromPDF(path, token);
//   const QString wordText = DocumentExtractorService::extractTextFromDOCX(path);
//
// Documents are untrusted: a damaged file gives "" with a log line, page bitmaps and the Word
// text part are bounded in size, and nothing is unpacked to disk.
#pragma once

#include "Platform/CancelToken.h"

#include <QString>

#include <qcoro/qcorotask.h>

class DocumentExtractorService {
public:
    DocumentExtractorService() = delete;

    // Largest rendered page: long side and area in pixels.
    static constexpr int kMaxPageSide = 10'000;
    static constexpr qint64 kMaxPagePixels = 50'000'000;
    // Largest uncompressed "word/document.xml".
    static constexpr qint64 kMaxDocumentXmlBytes = 64LL * 1024 * 1024;

    // The text layer of the PDF at `path`, page texts in reading order joined with nothing
    // between them and trimmed, with "\n\n--- <N> pages ---" after it unless N is 1. When the
    // text layer holds 50 graphemes or fewer, the pages are rendered at 144 dpi and recognised
    // one after the other instead, each page's text followed by "\n\n--- Page <n> (OCR) ---\n\n",
    // the whole trimmed. A file that cannot be opened gives "". Page failures are logged and
    // skipped; throws only CancelledError.
    static QCoro::Task<QString> extractTextFromPDF(QString path, CancelToken token);

    // The text of the Word file at `path`: runs of each paragraph, tabs and breaks, a line
    // feed between paragraphs; deleted text and field instructions left out. When the XML does
    // not parse, the raw contents of its text runs joined. "" with a warning when the file is
    // not a zip archive or holds no readable UTF-8 "word/document.xml" within the size cap.
    // Never throws.
    [[nodiscard]] static QString extractTextFromDOCX(const QString &path);
};
