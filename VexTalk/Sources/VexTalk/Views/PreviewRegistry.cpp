#include "Views/PreviewRegistry.h"

#include <QFile>

namespace PreviewRegistry {

const QList<PreviewView> &views()
{
    static const QList<PreviewView> all{
        {QStringLiteral("ThemeGallery"), QStringLiteral("Views/ThemeGallery.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ThemeGallery.json"), QSize(960, 900)},
        {QStringLiteral("OCRTextField"), QStringLiteral("Views/Previews/OCRTextFieldPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/OCRTextField-empty.json"), QSize(560, 52),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/OCRTextField-pasted.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/OCRTextField-disabled.json")}},
        {QStringLiteral("ToolConfirmationSheet"), QStringLiteral("Views/ToolConfirmationSheet.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ToolConfirmationSheet-read.json"), QSize(640, 620),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ToolConfirmationSheet-delete.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ToolConfirmationSheet-shell.json")}},
        {QStringLiteral("ChatWindowView"), QStringLiteral("Views/ChatWindowView.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-conversation.json"), QSize(1200, 760),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-empty.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-sidebar-hidden.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-error.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-error-long.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-tool-sheet.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-filters.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-search.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-unindexed-long-path.json")}},
        // The window at its minimum size, with the widest header.
        {QStringLiteral("ChatWindowViewMinimum"), QStringLiteral("Views/ChatWindowView.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-conversation.json"), QSize(1000, 600),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-unindexed-long-path.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-error-long.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-tool-sheet.json")}},
        {QStringLiteral("ChatWindowExportMenu"), QStringLiteral("Views/Previews/ChatWindowExportMenuPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-conversation.json"), QSize(1200, 760),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-empty.json")}},
        {QStringLiteral("HeaderView"), QStringLiteral("Views/HeaderView.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/HeaderView.json"), QSize(900, 40)},
        {QStringLiteral("MessageListView"), QStringLiteral("Views/MessageListView.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/MessageListView.json"), QSize(760, 480)},
        {QStringLiteral("MessageRow"), QStringLiteral("Views/MessageRow.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/MessageRow-user.json"), QSize(700, 160),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/MessageRow-assistant.json")}},
        {QStringLiteral("InputAreaView"), QStringLiteral("Views/InputAreaView.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/InputAreaView.json"), QSize(760, 64)},
    };
    return all;
}

std::optional<PreviewView> find(const QString &name)
{
    for (const PreviewView &view : views()) {
        if (view.name == name)
            return view;
    }
    return std::nullopt;
}

std::optional<PreviewView> findByFile(const QString &qmlFile)
{
    for (const PreviewView &view : views()) {
        if (view.qmlFile == qmlFile)
            return view;
    }
    return std::nullopt;
}

std::optional<PreviewFixture> parseFixture(const QByteArray &json, QString *error)
{
    Json document;
    try {
        document = parseJson(json);
    } catch (const DecodingError &) {
    }
    if (!document.is_object()) {
        *error = QStringLiteral("the fixture is not a JSON object");
        return std::nullopt;
    }
    PreviewFixture fixture;
    if (const auto properties = document.find("properties"); properties != document.end()) {
        if (!properties->is_object()) {
            *error = QStringLiteral("the fixture's \"properties\" is not an object");
            return std::nullopt;
        }
        fixture.properties = variantFromJson(*properties).toMap();
    }
    if (const auto seed = document.find("seed"); seed != document.end()) {
        try {
            fixture.seed = decodePreviewSeed(*seed);
        } catch (const DecodingError &failure) {
            const DecodingError named = failure.inside(QStringLiteral("seed"));
            *error = QStringLiteral("%1: %2").arg(named.codingPath(), named.detail());
            return std::nullopt;
        }
    }
    return fixture;
}

std::optional<PreviewFixture> readFixture(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the fixture %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    std::optional<PreviewFixture> fixture = parseFixture(file.readAll(), error);
    if (!fixture)
        *error = QStringLiteral("%1: %2").arg(path, *error);
    return fixture;
}

std::optional<QVariantMap> fixtureProperties(const QByteArray &json, QString *error)
{
    std::optional<PreviewFixture> fixture = parseFixture(json, error);
    if (!fixture)
        return std::nullopt;
    return fixture->properties;
}

} // namespace PreviewRegistry
