// System symbol names (the names the app stores in prompts and records, such as
// "gearshape" or "doc.on.doc") shown as glyphs of the Material Icons font. The names stay
// data; this map says which glyph draws each. Add every name a view or a record uses: a
// test fails for a name without an entry. QML singleton `SymbolCatalog`.
#pragma once

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

class SymbolCatalog : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static SymbolCatalog &shared();
    static SymbolCatalog *create(QQmlEngine *, QJSEngine *);

    // The Material Icons ligature that draws `name`; a generic glyph (with one debug line)
    // for a name without an entry.
    Q_INVOKABLE QString glyph(const QString &name) const;
    Q_INVOKABLE bool contains(const QString &name) const;
    // Every mapped system name, sorted.
    Q_INVOKABLE QStringList names() const;

    static constexpr const char *kFontFamily = "Material Icons";
    static constexpr const char *kUnknownGlyph = "help_outline";

private:
    SymbolCatalog() = default;
};

// The symbol `name` as a monochrome icon of `size` pixels in `color` (the tray and the About
// window).
[[nodiscard]] QIcon symbolIcon(const QString &name, int size, const QColor &color = Qt::white);
