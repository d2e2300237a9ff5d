// The result of a folder-indexing run. The store's counts are not read back: -1 and -1 when
// an index is present after the run, 0 and 0 when none is.
#pragma once

#include <QtGlobal>

struct IndexStats {
    qint64 totalChunks = 0;
    qint64 totalFiles = 0;

    bool operator==(const IndexStats &) const = default;
};
