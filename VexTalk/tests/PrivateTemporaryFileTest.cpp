/*
 * Checks temporary files that belong to an object: their name, bytes and access modes, their
 * removal with the owner, and the clearing of files left over under a prefix and suffix. Both
 * tests work in the folder that Paths::privateTemporaryFolder gives.
 */
#include "Platform/Paths.h"
#include "Platform/PrivateTemporaryFile.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Gives the permission bits, or 0 when stat fails, so a missing file cannot match 0600.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0;
}

TEST(PrivateTemporaryFile, IsPrivateHoldsItsBytesAndGoesWithItsObject)
{
    QString error;
    QString path;
    {
        auto first = PrivateTemporaryFile::create(u"probe-"_qs, u".bin"_qs, "bytes", &error);
        auto second = PrivateTemporaryFile::create(u"probe-"_qs, u".bin"_qs, "", &error);
        ASSERT_TRUE(first && second) << error.toStdString();
        path = first->path();
        EXPECT_NE(path, second->path());
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith(u"probe-"_qs));
        EXPECT_EQ(QFileInfo(path).absolutePath(), Paths::privateTemporaryFolder());
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_EQ(modeOf(Paths::privateTemporaryFolder()), 0700u);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("bytes"));
        // The file must survive the move and then go at the end of this block, where `moved` is
        // destroyed.
        PrivateTemporaryFile moved = std::move(*first);
        EXPECT_TRUE(QFile::exists(path));
    }
    EXPECT_FALSE(QFile::exists(path));
}

TEST(PrivateTemporaryFile, LeftoversOfAPrefixAreRemovedOthersKept)
{
    const QDir folder(Paths::privateTemporaryFolder());
    for (const char *name : {"left-1.png", "left-2.png", "left-3.txt", "other.png"}) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    PrivateTemporaryFile::removeLeftovers(u"left-"_qs, u".png"_qs);
    // QDir sorts by name, hence the fixed order. left-3.txt has the prefix but not the suffix, so
    // it stays.
    EXPECT_EQ(folder.entryList({u"left-*"_qs, u"other*"_qs}, QDir::Files), (QStringList{u"left-3.txt"_qs, u"other.png"_qs}));
}

} // namespace
