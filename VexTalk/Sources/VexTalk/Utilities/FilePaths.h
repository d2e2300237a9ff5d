// Names taken from file-system path texts, without touching the file system.
//
//   lastPathComponent(u"/Users/a/atlas/"_s) == u"atlas";  pathExtension(u"notes.MD"_s) == u"MD";
#pragma once

#include <QString>

// The item's own name: the text after the last "/" once trailing slashes are dropped;
// "/" for the root, the whole text when it holds no "/".
[[nodiscard]] QString lastPathComponent(const QString &path);
// The text after the last "/" as written: the whole text when it holds none, empty when it
// ends with "/" (the chat header's folder name).
[[nodiscard]] QString textAfterLastSlash(const QString &path);
// The text after the last "." of the last path component, as written; empty when it has none.
[[nodiscard]] QString pathExtension(const QString &path);
