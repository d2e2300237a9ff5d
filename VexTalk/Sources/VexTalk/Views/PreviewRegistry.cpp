#include "Views/PreviewRegistry.h"

#include <QVariantList>

#include <nlohmann/json.hpp>

namespace {

QVariant toVariant(const nlohmann::json &node)
{
    switch (node.type()) {
    case nlohmann::json::value_t::boolean: return node.get<bool>();
    case nlohmann::json::value_t::number_integer: return qint64(node.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return quint64(node.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return node.get<double>();
    case nlohmann::json::value_t::string: return QString::fromStdString(node.get<std::string>());
    case nlohmann::json::value_t::array: {
        QVariantList list;
        for (const auto &item : node)
            list.append(toVariant(item));
        return list;
    }
    case nlohmann::json::value_t::object: {
        QVariantMap map;
        for (const auto &[key, item] : node.items())
            map.insert(QString::fromStdString(key), toVariant(item));
        return map;
    }
    default: return {};
    }
}

} // namespace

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
        {QStringLiteral("IndexingProgressView"), QStringLiteral("Views/Previews/IndexingProgressViewPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/IndexingProgressView-fileDiscovery.json"), QSize(760, 174),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/IndexingProgressView-imageOCR.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/IndexingProgressView-embeddingGeneration.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/IndexingProgressView-chunksOnly.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/IndexingProgressView-vectorStorage.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/IndexingProgressView-complete.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/IndexingProgressView-cancelled.json")}},
        {QStringLiteral("EmptyStateView"), QStringLiteral("Views/Previews/EmptyStateViewPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/EmptyStateView-unindexed.json"), QSize(760, 460),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/EmptyStateView-unindexedLoading.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/EmptyStateView-indexedChat.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/EmptyStateView-indexedAgent.json")}},
        {QStringLiteral("ChatWindowView"), QStringLiteral("Views/Previews/ChatWindowViewPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-conversation.json"), QSize(1000, 600),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-empty.json")}},
        {QStringLiteral("DropOverlayView"), QStringLiteral("Views/Previews/DropOverlayViewPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/DropOverlayView-shown.json"), QSize(720, 520)},
        {QStringLiteral("MessageRow"), QStringLiteral("Views/Previews/MessageRowPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/MessageRow-exchange.json"), QSize(720, 420),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/MessageRow-generating.json")}},
        {QStringLiteral("TypingIndicatorView"), QStringLiteral("Views/Previews/TypingIndicatorViewPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/TypingIndicatorView.json"), QSize(520, 130)},
        {QStringLiteral("FileChip"), QStringLiteral("Views/Previews/FileChipPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/FileChip-two.json"), QSize(420, 48),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/FileChip-long-names.json")}},
        {QStringLiteral("ToolbarButton"), QStringLiteral("Views/Previews/ToolbarButtonPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ToolbarButton-composer.json"), QSize(160, 44)},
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

std::optional<QVariantMap> fixtureProperties(const QByteArray &json, QString *error)
{
    const auto document = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (!document.is_object()) {
        *error = QStringLiteral("the fixture is not a JSON object");
        return std::nullopt;
    }
    const auto properties = document.find("properties");
    if (properties == document.end())
        return QVariantMap();
    if (!properties->is_object()) {
        *error = QStringLiteral("the fixture's \"properties\" is not an object");
        return std::nullopt;
    }
    return toVariant(*properties).toMap();
}

} // namespace PreviewRegistry
