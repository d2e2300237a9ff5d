// The plain-text document the chat window's export panel saves: the conversation transcript.
// Read from a file it is the file's UTF-8 text; written it is exactly the UTF-8 bytes of its
// content, without a byte-order mark or an added line end.
//
//   const MarkdownDocument document{transcript};
//   QString error;
//   if (!document.write(path, &error)) banner(error);
#pragma once

#include <QByteArray>
#include <QString>

struct MarkdownDocument {
    QString content;

    // The text of the regular file at `path`; empty for bytes that are not well-formed UTF-8,
    // a folder or a file that cannot be read.
    [[nodiscard]] static MarkdownDocument read(const QString &path);

    [[nodiscard]] QByteArray fileContents() const { return content.toUtf8(); }
    // Replaces the file at `path`, which the user chose (a link there is followed); false with
    // `error` naming the path and the reason when that fails, the previous file kept whole.
    [[nodiscard]] bool write(const QString &path, QString *error) const;
};
