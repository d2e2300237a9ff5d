// The views that `vextalk-dev preview`, the screenshot script and the QML load test can
// render with fixture data. Each view registers a name, its QML file in the module, a
// default fixture, a size and optionally more fixtures. A fixture is JSON; its "properties"
// object gives the view's initial (required) properties, its optional "seed" object the world
// the view is made in (PreviewSeed.h): then the view gets the seeded `viewModel` and
// `windowState` when it declares them.
#pragma once

#include "Views/PreviewSeed.h"

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

struct PreviewFixture {
    QVariantMap properties;
    std::optional<PreviewSeed> seed;
};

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

// The fixture that the text `json` gives; nothing (and `error` set, naming the failing field)
// when it is not a JSON object, its "properties" is not an object or its "seed" does not read.
[[nodiscard]] std::optional<PreviewFixture> parseFixture(const QByteArray &json, QString *error);
// The fixture read from the file or resource `path`; `error` also names the file.
[[nodiscard]] std::optional<PreviewFixture> readFixture(const QString &path, QString *error);
// The initial properties of parseFixture(json).
[[nodiscard]] std::optional<QVariantMap> fixtureProperties(const QByteArray &json, QString *error);

} // namespace PreviewRegistry
