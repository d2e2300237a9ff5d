// Where the app keeps its files: the XDG configuration, data and cache folders joined with
// the app id, and a private temporary folder for screen captures, pasted images and
// unpacked documents (never the shared /tmp). Each folder is created with mode 0700 when
// missing. The locations follow the environment at each call, so tests set HOME and XDG_*.
#pragma once

#include <QString>

namespace Paths {

inline constexpr const char *kAppId = "com.morlenco.vextalk";

// $XDG_CONFIG_HOME (default ~/.config) + "/com.morlenco.vextalk".
[[nodiscard]] QString configFolder();
// $XDG_DATA_HOME (default ~/.local/share) + "/com.morlenco.vextalk".
[[nodiscard]] QString dataFolder();
// $XDG_CACHE_HOME (default ~/.cache) + "/com.morlenco.vextalk".
[[nodiscard]] QString cacheFolder();
// $XDG_RUNTIME_DIR + "/com.morlenco.vextalk", else the cache folder + "/tmp"; mode 0700.
[[nodiscard]] QString privateTemporaryFolder();
// The private temporary folder + "/captures", where screen captures are kept; mode 0700.
[[nodiscard]] QString capturesFolder();
// The cache folder + "/updates", where downloaded updates are kept; mode 0700.
[[nodiscard]] QString updatesFolder();

} // namespace Paths
