/*
 * Turns system symbol names into Material Icons ligatures through one constant hash table, and
 * paints such a ligature into an icon for widgets. QML gets the catalogue from `create()` and C++
 * from `shared()`; both hand out the same object. It keeps no state of its own: the lookups read a
 * table built at the first call, and a name that is missing there falls back to a generic glyph
 * instead of failing. `symbolIcon()` goes through the same lookup, so a widget and a view that ask
 * for one name get the same ligature.
 */
#include "Views/SymbolCatalog.h"

#include "Platform/Logger.h"

#include <QFont>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QQmlEngine>

#include <algorithm>

namespace {

// System name -> Material Icons ligature.
const QHash<QString, QString> &symbolMap()
{
    // Built once, at the first call, and constant from then on. Several names may share a ligature
    // ("pin" and "pin.fill" both give "push_pin"), so a glyph cannot be traced back to one name.
    // Keep the keys unique: a second entry with the same key would silently replace the first.
    static const QHash<QString, QString> map{
        {QStringLiteral("ant.fill"), QStringLiteral("bug_report")},
        {QStringLiteral("applescript.fill"), QStringLiteral("receipt_long")},
        {QStringLiteral("archivebox.fill"), QStringLiteral("archive")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("refresh")},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("get_app")},
        {QStringLiteral("arrow.down.doc.fill"), QStringLiteral("sim_card_download")},
        {QStringLiteral("arrow.down.doc"), QStringLiteral("file_download")},
        {QStringLiteral("arrow.right"), QStringLiteral("arrow_forward")},
        {QStringLiteral("arrow.right.circle"), QStringLiteral("arrow_circle_right")},
        {QStringLiteral("arrow.right.circle.fill"), QStringLiteral("arrow_circle_right")},
        {QStringLiteral("arrow.triangle.branch"), QStringLiteral("call_split")},
        {QStringLiteral("arrow.triangle.swap"), QStringLiteral("swap_horiz")},
        {QStringLiteral("arrow.up"), QStringLiteral("arrow_upward")},
        {QStringLiteral("arrow.up.doc"), QStringLiteral("file_upload")},
        {QStringLiteral("arrow.up.right"), QStringLiteral("north_east")},
        {QStringLiteral("bolt.fill"), QStringLiteral("bolt")},
        {QStringLiteral("book.fill"), QStringLiteral("menu_book")},
        {QStringLiteral("brain"), QStringLiteral("psychology")},
        {QStringLiteral("brain.head.profile"), QStringLiteral("psychology")},
        {QStringLiteral("briefcase.fill"), QStringLiteral("work")},
        {QStringLiteral("bubble.left.and.bubble.right"), QStringLiteral("forum")},
        {QStringLiteral("bubble.left.and.bubble.right.fill"), QStringLiteral("forum")},
        {QStringLiteral("bubble.left.and.text.bubble.right.fill"), QStringLiteral("forum")},
        {QStringLiteral("bubble.left.fill"), QStringLiteral("chat_bubble")},
        {QStringLiteral("calendar"), QStringLiteral("calendar_today")},
        {QStringLiteral("calendar.badge.clock"), QStringLiteral("date_range")},
        {QStringLiteral("checklist"), QStringLiteral("checklist")},
        {QStringLiteral("checkmark"), QStringLiteral("check")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("check_circle")},
        {QStringLiteral("chevron.down"), QStringLiteral("expand_more")},
        {QStringLiteral("chevron.left"), QStringLiteral("chevron_left")},
        {QStringLiteral("chevron.left.forwardslash.chevron.right"), QStringLiteral("code")},
        {QStringLiteral("chevron.right"), QStringLiteral("chevron_right")},
        {QStringLiteral("circle"), QStringLiteral("radio_button_unchecked")},
        {QStringLiteral("chevron.up"), QStringLiteral("expand_less")},
        {QStringLiteral("clock"), QStringLiteral("schedule")},
        {QStringLiteral("clock.fill"), QStringLiteral("watch_later")},
        {QStringLiteral("cpu"), QStringLiteral("memory")},
        {QStringLiteral("crop"), QStringLiteral("crop")},
        {QStringLiteral("curlybraces"), QStringLiteral("data_object")},
        {QStringLiteral("cylinder"), QStringLiteral("storage")},
        {QStringLiteral("cylinder.fill"), QStringLiteral("storage")},
        {QStringLiteral("desktopcomputer"), QStringLiteral("desktop_windows")},
        {QStringLiteral("diamond.fill"), QStringLiteral("diamond")},
        {QStringLiteral("doc"), QStringLiteral("insert_drive_file")},
        {QStringLiteral("doc.fill"), QStringLiteral("picture_as_pdf")},
        {QStringLiteral("doc.on.clipboard"), QStringLiteral("content_paste")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("content_copy")},
        {QStringLiteral("doc.plaintext"), QStringLiteral("subject")},
        {QStringLiteral("doc.richtext"), QStringLiteral("text_snippet")},
        {QStringLiteral("doc.text"), QStringLiteral("description")},
        {QStringLiteral("doc.text.fill"), QStringLiteral("article")},
        {QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("find_in_page")},
        {QStringLiteral("doc.zipper"), QStringLiteral("folder_zip")},
        {QStringLiteral("ellipsis"), QStringLiteral("more_horiz")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("warning")},
        {QStringLiteral("eye"), QStringLiteral("visibility")},
        {QStringLiteral("eye.slash"), QStringLiteral("visibility_off")},
        {QStringLiteral("folder"), QStringLiteral("folder_open")},
        {QStringLiteral("folder.fill"), QStringLiteral("folder")},
        {QStringLiteral("gearshape"), QStringLiteral("settings")},
        {QStringLiteral("globe"), QStringLiteral("language")},
        {QStringLiteral("key.fill"), QStringLiteral("vpn_key")},
        {QStringLiteral("lightbulb"), QStringLiteral("lightbulb_outline")},
        {QStringLiteral("lightbulb.fill"), QStringLiteral("lightbulb")},
        {QStringLiteral("link"), QStringLiteral("link")},
        {QStringLiteral("list.bullet.indent"), QStringLiteral("format_indent_increase")},
        {QStringLiteral("lock.shield.fill"), QStringLiteral("security")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("search")},
        {QStringLiteral("mic"), QStringLiteral("mic_none")},
        {QStringLiteral("mic.fill"), QStringLiteral("mic")},
        {QStringLiteral("minus.circle"), QStringLiteral("remove_circle_outline")},
        {QStringLiteral("number"), QStringLiteral("tag")},
        {QStringLiteral("paperclip"), QStringLiteral("attach_file")},
        {QStringLiteral("pencil"), QStringLiteral("edit")},
        {QStringLiteral("person.2.fill"), QStringLiteral("people")},
        {QStringLiteral("person.fill"), QStringLiteral("person")},
        {QStringLiteral("photo"), QStringLiteral("image")},
        {QStringLiteral("photo.fill"), QStringLiteral("photo")},
        {QStringLiteral("photo.on.rectangle.angled"), QStringLiteral("photo_library")},
        {QStringLiteral("pin"), QStringLiteral("push_pin")},
        {QStringLiteral("pin.fill"), QStringLiteral("push_pin")},
        {QStringLiteral("pin.slash"), QStringLiteral("location_off")},
        {QStringLiteral("plus.circle"), QStringLiteral("add_circle_outline")},
        {QStringLiteral("plus.circle.fill"), QStringLiteral("add_circle")},
        {QStringLiteral("questionmark.app.fill"), QStringLiteral("quiz")},
        {QStringLiteral("questionmark.circle.fill"), QStringLiteral("help")},
        {QStringLiteral("rectangle.split.2x1"), QStringLiteral("vertical_split")},
        {QStringLiteral("scissors"), QStringLiteral("content_cut")},
        {QStringLiteral("sidebar.left"), QStringLiteral("view_sidebar")},
        {QStringLiteral("slash.circle.fill"), QStringLiteral("block")},
        {QStringLiteral("slider.horizontal.3"), QStringLiteral("tune")},
        {QStringLiteral("sparkles"), QStringLiteral("auto_awesome")},
        {QStringLiteral("speedometer"), QStringLiteral("speed")},
        {QStringLiteral("square.grid.2x2"), QStringLiteral("grid_view")},
        {QStringLiteral("square.grid.3x3"), QStringLiteral("apps")},
        {QStringLiteral("star"), QStringLiteral("star_border")},
        {QStringLiteral("star.fill"), QStringLiteral("star")},
        {QStringLiteral("star.leadinghalf.filled"), QStringLiteral("star_half")},
        {QStringLiteral("star.slash"), QStringLiteral("star_half")},
        {QStringLiteral("stop.fill"), QStringLiteral("stop")},
        {QStringLiteral("swift"), QStringLiteral("integration_instructions")},
        {QStringLiteral("tablecells"), QStringLiteral("table_chart")},
        {QStringLiteral("trash"), QStringLiteral("delete")},
        {QStringLiteral("terminal.fill"), QStringLiteral("terminal")},
        {QStringLiteral("tray"), QStringLiteral("inbox")},
        {QStringLiteral("wand.and.stars"), QStringLiteral("auto_fix_high")},
        {QStringLiteral("wrench.and.screwdriver.fill"), QStringLiteral("handyman")},
        {QStringLiteral("wrench.fill"), QStringLiteral("build")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("cancel")},
    };
    return map;
}

} // namespace

// Makes the catalogue at the first call and returns that same object afterwards; the constructor
// is private, so other code cannot make a second one.
SymbolCatalog &SymbolCatalog::shared()
{
    // Held by pointer, so no destructor runs at exit and code that runs during static destruction
    // can still use the reference.
    static SymbolCatalog *instance = new SymbolCatalog;  // lives as long as the process
    return *instance;
}

// The QML engine calls this to obtain the singleton. The engine arguments go unused because each
// engine is given the one shared object.
SymbolCatalog *SymbolCatalog::create(QQmlEngine *, QJSEngine *)
{
    // An engine deletes a singleton that it owns when it is destroyed. C++ ownership keeps the
    // object alive for other engines and for `symbolIcon()`.
    QQmlEngine::setObjectOwnership(&shared(), QQmlEngine::CppOwnership);
    return &shared();
}

// Matches the name exactly, case and dots included: "trash" gives "delete", while "Trash" misses
// and gives "help_outline". A miss is logged at debug level and is no error for the caller, who
// always has something to draw.
QString SymbolCatalog::glyph(const QString &name) const
{
    // `symbolMap()` returns a reference to one hash, which is what makes this iterator comparable
    // with the `end()` of the second call.
    const auto it = symbolMap().find(name);
    if (it != symbolMap().end())
        return *it;
    // Made at the first miss and reused for later ones. The line below is written at each miss, so
    // a name asked for repeatedly is logged repeatedly.
    static const Logger logger(QStringLiteral("com.morlenco.vextalk.SymbolCatalog"));
    logger.debug(QStringLiteral("No glyph for the symbol %1").arg(name));
    return QString::fromLatin1(kUnknownGlyph);
}

// The same exact match as `glyph()`, without the fallback and its log line, so that asking about
// an unknown name leaves no trace in the log.
bool SymbolCatalog::contains(const QString &name) const
{
    return symbolMap().contains(name);
}

QStringList SymbolCatalog::names() const
{
    // A hash gives its keys in no fixed order, and the order may differ between runs; sorting
    // makes the list repeatable. The comparison goes by character code, so a prefix comes before
    // its longer forms: "doc", then "doc.fill", then "doc.on.doc".
    QStringList all = symbolMap().keys();
    std::sort(all.begin(), all.end());
    return all;
}

// Draws the ligature as text on a square pixmap. The colour is baked into the pixels, so an icon
// does not follow a later change of scheme and has to be made again. It needs a running
// QGuiApplication, as pixmaps do, and the icon font: under a substitute font the ligature's
// letters would appear as a plain word.
QIcon symbolIcon(const QString &name, int size, const QColor &color)
{
    QPixmap pixmap(size, size);
    // A new pixmap has undefined contents; the transparent fill leaves the glyph as the only
    // visible part.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QFont font(QString::fromLatin1(SymbolCatalog::kFontFamily));
    // Measured in pixels and not in points, so that the screen's resolution does not change the
    // fit: a size of 22 sets a 22 pixel font in a 22 by 22 pixmap. The size has to be above zero.
    font.setPixelSize(size);
    painter.setFont(font);
    painter.setPen(color);
    // The font replaces the whole word, such as "settings", with one glyph, so the centring
    // applies to the picture and not to a row of letters.
    painter.drawText(pixmap.rect(), Qt::AlignCenter, SymbolCatalog::shared().glyph(name));
    // Painting ends before the icon takes the pixmap, because a pixmap with an active painter
    // cannot simply be shared.
    painter.end();
    return QIcon(pixmap);
}
