#include "Views/SymbolCatalog.h"

#include "Platform/Logger.h"

#include <QHash>
#include <QQmlEngine>

#include <algorithm>

namespace {

// System name -> Material Icons ligature.
const QHash<QString, QString> &symbolMap()
{
    static const QHash<QString, QString> map{
        {QStringLiteral("arrow.clockwise"), QStringLiteral("refresh")},
        {QStringLiteral("arrow.right"), QStringLiteral("arrow_forward")},
        {QStringLiteral("arrow.up"), QStringLiteral("arrow_upward")},
        {QStringLiteral("arrow.up.right"), QStringLiteral("north_east")},
        {QStringLiteral("brain"), QStringLiteral("psychology")},
        {QStringLiteral("brain.head.profile"), QStringLiteral("psychology")},
        {QStringLiteral("bubble.left.and.bubble.right"), QStringLiteral("forum")},
        {QStringLiteral("calendar"), QStringLiteral("calendar_today")},
        {QStringLiteral("checkmark"), QStringLiteral("check")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("check_circle")},
        {QStringLiteral("chevron.down"), QStringLiteral("expand_more")},
        {QStringLiteral("chevron.right"), QStringLiteral("chevron_right")},
        {QStringLiteral("clock"), QStringLiteral("schedule")},
        {QStringLiteral("cpu"), QStringLiteral("memory")},
        {QStringLiteral("doc"), QStringLiteral("insert_drive_file")},
        {QStringLiteral("doc.on.clipboard"), QStringLiteral("content_paste")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("content_copy")},
        {QStringLiteral("doc.text"), QStringLiteral("description")},
        {QStringLiteral("ellipsis"), QStringLiteral("more_horiz")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("warning")},
        {QStringLiteral("eye.slash"), QStringLiteral("visibility_off")},
        {QStringLiteral("folder"), QStringLiteral("folder_open")},
        {QStringLiteral("folder.fill"), QStringLiteral("folder")},
        {QStringLiteral("gearshape"), QStringLiteral("settings")},
        {QStringLiteral("globe"), QStringLiteral("language")},
        {QStringLiteral("lightbulb.fill"), QStringLiteral("lightbulb")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("search")},
        {QStringLiteral("mic.fill"), QStringLiteral("mic")},
        {QStringLiteral("paperclip"), QStringLiteral("attach_file")},
        {QStringLiteral("person.fill"), QStringLiteral("person")},
        {QStringLiteral("pin.fill"), QStringLiteral("push_pin")},
        {QStringLiteral("plus.circle.fill"), QStringLiteral("add_circle")},
        {QStringLiteral("questionmark.circle.fill"), QStringLiteral("help")},
        {QStringLiteral("sidebar.left"), QStringLiteral("view_sidebar")},
        {QStringLiteral("sparkles"), QStringLiteral("auto_awesome")},
        {QStringLiteral("star.fill"), QStringLiteral("star")},
        {QStringLiteral("stop.fill"), QStringLiteral("stop")},
        {QStringLiteral("trash"), QStringLiteral("delete")},
        {QStringLiteral("tray"), QStringLiteral("inbox")},
        {QStringLiteral("wand.and.stars"), QStringLiteral("auto_fix_high")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("cancel")},
    };
    return map;
}

} // namespace

SymbolCatalog &SymbolCatalog::shared()
{
    static SymbolCatalog *instance = new SymbolCatalog;  // lives as long as the process
    return *instance;
}

SymbolCatalog *SymbolCatalog::create(QQmlEngine *, QJSEngine *)
{
    QQmlEngine::setObjectOwnership(&shared(), QQmlEngine::CppOwnership);
    return &shared();
}

QString SymbolCatalog::glyph(const QString &name) const
{
    const auto it = symbolMap().find(name);
    if (it != symbolMap().end())
        return *it;
    static const Logger logger(QStringLiteral("com.morlenco.vextalk.SymbolCatalog"));
    logger.debug(QStringLiteral("No glyph for the symbol %1").arg(name));
    return QString::fromLatin1(kUnknownGlyph);
}

bool SymbolCatalog::contains(const QString &name) const
{
    return symbolMap().contains(name);
}

QStringList SymbolCatalog::names() const
{
    QStringList all = symbolMap().keys();
    std::sort(all.begin(), all.end());
    return all;
}
