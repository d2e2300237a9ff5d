// Replacing a file so that readers and crashes see either the old or the new content:
// a temporary file in the same folder, written, synced to disk, renamed over the target,
// and the folder synced.
#pragma once

#include <QByteArray>
#include <QString>

// Writes `bytes` to `path` atomically with mode 0600. On failure returns false, sets
// `error` to a text naming the path and the system's reason, removes the temporary file
// and leaves any previous file untouched.
[[nodiscard]] bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error);

// Writes `bytes` to a path the user chose in a save dialog, through QSaveFile: a link at
// `path` is followed (the user asked for that name) and the file it names is replaced as a
// whole, keeping the mode of an existing file. On failure returns false, sets `error` to
// "<path>: <reason>" and leaves any previous file untouched.
[[nodiscard]] bool writeChosenFile(const QString &path, const QByteArray &bytes, QString *error);
