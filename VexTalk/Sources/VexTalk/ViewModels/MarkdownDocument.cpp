/*
 * Turns a file's bytes into a document's text and the text back into a file, leaving strict UTF-8
 * decoding and file replacement to helper functions.
 */
#include "ViewModels/MarkdownDocument.h"

#include "Platform/AtomicFile.h"
#include "Utilities/TextUtilities.h"

#include <QFile>
#include <QFileInfo>

MarkdownDocument MarkdownDocument::read(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return {decodeUtf8Strict(file.readAll()).value_or(QString())};
}

bool MarkdownDocument::write(const QString &path, QString *error) const
{
    return writeChosenFile(path, fileContents(), error);
}
