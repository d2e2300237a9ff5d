/*
 * Checks the path helpers against tables of paths and expected results; they are given plain text,
 * and no file has to exist.
 */
#include "Utilities/FilePaths.h"

#include <gtest/gtest.h>

namespace {

// Trailing slashes are ignored, except that a path of slashes alone gives "/". The extension is
// what follows the last dot of the last component, with its case kept: "archive.tar.gz" gives
// "gz", while the dot in "/a.b/c" does not count.
TEST(FilePaths, LastComponentAndExtension)
{
    const struct {
        const char *path, *last, *extension;
    } cases[] = {
        {"/Users/a/Projects/atlas", "atlas", ""},
        {"/Users/a/Projects/atlas/", "atlas", ""},
        {"/Users/a/Projects/atlas//", "atlas", ""},
        {"/", "/", ""},
        {"//", "/", ""},
        {"", "", ""},
        {"notes.MD", "notes.MD", "MD"},
        {"dir/", "dir", ""},
        {"/a.b/c", "c", ""},
        {"/x/archive.tar.gz", "archive.tar.gz", "gz"},
        {"/x/.bashrc", ".bashrc", "bashrc"},
        {"/x/trailing.", "trailing.", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(lastPathComponent(QString::fromUtf8(c.path)), QString::fromUtf8(c.last)) << c.path;
        EXPECT_EQ(pathExtension(QString::fromUtf8(c.path)), QString::fromUtf8(c.extension)) << c.path;
    }
}

// Here a trailing slash does count: "/a/b/" gives an empty text, where lastPathComponent would
// give "b".
TEST(FilePaths, TheTextAfterTheLastSlash)
{
    const struct {
        const char *path, *tail;
    } cases[] = {
        {"/a/b", "b"}, {"b", "b"}, {"/a/b/", ""}, {"/", ""}, {"", ""}, {"/a b/c.d", "c.d"}, {"a//", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(textAfterLastSlash(QString::fromUtf8(c.path)), QString::fromUtf8(c.tail)) << c.path;
}

} // namespace
