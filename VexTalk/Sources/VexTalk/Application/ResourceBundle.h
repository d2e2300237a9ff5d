// The application's resource folder "VexTalk_VexTalk.bundle", looked up once per process in
// the installed resource folder (<prefix>/share/vextalk), the build tree's "resources" folder
// beside the executable and the executable's own folder, in this order. Without one every
// resource counts as missing.
#pragma once

#include <QString>

#include <optional>

// The path of resource `name` of `type` ("menubar-icon", "png"), when the file exists.
[[nodiscard]] std::optional<QString> bundleResourcePath(const QString &name, const QString &type);
