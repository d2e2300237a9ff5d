// The views that `vextalk-dev preview`, the screenshot script and the QML load test can
// render with fixture data. Each view registers a name, its QML file in the module, a
// default fixture, a size and optionally more fixtures. A fixture is JSON; its "properties" object gives the view's
// initial (required) properties.
#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

struct PreviewView {
    QString name;            // "ThemeGallery"
    QString qmlFile;         // below the module folder: "Views/ThemeGallery.qml"
    QString defaultFixture;  // resource path of its default fixture
    QSize size;
    QStringList otherFixtures;  // rendered by the screenshot script beside the default
};

namespace PreviewRegistry {

// Where the module's files live in the resources: "qrc:/qt/qml/VexTalk/".
inline constexpr const char *kModuleUrl = "qrc:/qt/qml/VexTalk/";

[[nodiscard]] const QList<PreviewView> &views();
[[nodiscard]] std::optional<PreviewView> find(const QString &name);
[[nodiscard]] std::optional<PreviewView> findByFile(const QString &qmlFile);

// The initial properties that the fixture text `json` gives; nothing (and `error` set) when
// it is not a JSON object or its "properties" is not an object.
[[nodiscard]] std::optional<QVariantMap> fixtureProperties(const QByteArray &json, QString *error);

} // namespace PreviewRegistry
