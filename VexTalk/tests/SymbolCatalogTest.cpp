/*
 * Checks the symbol catalog from two sides: each name it maps must shape to a single glyph of the
 * icon font, and each literal symbol name in the QML resources must have an entry.
 */
#include "Views/SymbolCatalog.h"

#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QRegularExpression>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

// Glyphs that shaping `text` in the Material Icons font gives; a known ligature is one.
qsizetype glyphCount(const QString &text)
{
    QFont font(QString::fromLatin1(SymbolCatalog::kFontFamily));
    font.setPixelSize(24);
    QTextLayout layout(text, font);
    // Glyph runs exist only for laid-out lines, so one line is created before they are read.
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    qsizetype count = 0;
    for (const QGlyphRun &run : layout.glyphRuns())
        count += run.glyphIndexes().size();
    return count;
}

TEST(SymbolCatalog, EveryMappedNameIsOneGlyphOfTheIconFont)
{
    // Without the family Qt would substitute another font, and the glyph counts below would say
    // nothing about the icons.
    ASSERT_TRUE(QFontDatabase::families().contains(QString::fromLatin1(SymbolCatalog::kFontFamily)));
    for (const QString &name : SymbolCatalog::shared().names())
        EXPECT_EQ(glyphCount(SymbolCatalog::shared().glyph(name)), 1) << name.toStdString();
    EXPECT_EQ(glyphCount(QString::fromLatin1(SymbolCatalog::kUnknownGlyph)), 1);
    EXPECT_EQ(SymbolCatalog::shared().glyph(QStringLiteral("no.such.symbol")), QString::fromLatin1(SymbolCatalog::kUnknownGlyph));
}

TEST(SymbolCatalog, EverySymbolNamedInQmlHasAnEntry)
{
    // Matches a string literal directly after the colon: symbol: "mic" captures mic, while a name
    // chosen by an expression is passed over.
    const QRegularExpression use(QStringLiteral("symbol:\\s*\"([^\"]+)\""));
    QDirIterator files(QStringLiteral(":/qt/qml/VexTalk"), {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        for (auto it = use.globalMatch(text); it.hasNext();) {
            const QString name = it.next().captured(1);
            EXPECT_TRUE(SymbolCatalog::shared().contains(name)) << file.fileName().toStdString() << ": " << name.toStdString();
        }
    }
}

} // namespace
