// The file-system tool against temporary folders, hostile paths and links included.
#include "Services/Tools/FileSystemTool.h"

#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

QString pathOf(const fs::path &path)
{
    return QString::fromStdString(path.string());
}

void writeText(const fs::path &path, const std::string &text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

PlainMap call(std::initializer_list<std::pair<const char *, PlainValue>> pairs)
{
    PlainMap arguments;
    for (const auto &[key, value] : pairs)
        arguments.insert_or_assign(QString::fromUtf8(key), value);
    return arguments;
}

QString act(const QString &action, const QString &path) { return action + u' ' + path; }

// A base B with a sibling, links inside, outside and dangling.
class FileSystemToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = dir.path() / "B";
        outside = dir.path() / "outside";
        fs::create_directories(base / "sub");
        fs::create_directories(outside);
        fs::create_directories(dir.path() / "B-sibling");
        writeText(base / "file", "top");
        writeText(base / "sub" / "file", "inner");
        writeText(base / "sub" / "x", "x");
        fs::create_directory_symlink("sub", base / "in");
        fs::create_directory_symlink(base / "sub", base / "abs-in");
        fs::create_directory_symlink("/etc", base / "out");
        fs::create_symlink(outside / "new.txt", base / "dang");
    }

    ToolResult run(PlainMap arguments) const { return FileSystemTool::run(arguments, pathOf(base)); }

    test_support::TempDir dir;
    fs::path base;
    fs::path outside;
};

TEST_F(FileSystemToolTest, PathsInsideAreAcceptedAndOthersRefused)
{
    const QString b = pathOf(base);
    for (const QString &path : {QString(), QStringLiteral("."), QStringLiteral("sub/../file"), b + QStringLiteral("/sub/file"),
                                QStringLiteral("in/x"), QStringLiteral("abs-in/x")}) {
        const ToolResult result = run(call({{"action", QStringLiteral("exists")}, {"path", path}}));
        EXPECT_TRUE(result.success) << path.toStdString();
        EXPECT_TRUE(result.output.startsWith(u"true")) << path.toStdString() << " " << result.output.toStdString();
    }
    for (const QString &path : {QStringLiteral("sub/../.."), b + QStringLiteral("-sibling/x"), QStringLiteral("out/passwd"),
                                QStringLiteral("in/../../x"), QStringLiteral("/etc/passwd"), QStringLiteral("out"),
                                QStringLiteral("../B-sibling")}) {
        for (const char *action : {"read", "list", "exists", "delete", "info"}) {
            const ToolResult result = run(call({{"action", QString::fromUtf8(action)}, {"path", path}}));
            EXPECT_FALSE(result.success) << act(QString::fromUtf8(action), path).toStdString();
            EXPECT_EQ(result.error, QStringLiteral("Access denied: path is outside the indexed folder"))
                << act(QString::fromUtf8(action), path).toStdString();
        }
    }
}

TEST_F(FileSystemToolTest, DanglingLinkOutsideIsNeverCreated)
{
    EXPECT_EQ(run(call({{"action", QStringLiteral("write")}, {"path", QStringLiteral("dang")}, {"content", QStringLiteral("x")}})).error,
              QStringLiteral("Access denied: path is outside the indexed folder"));
    for (const char *action : {"copy", "move"}) {
        const ToolResult result =
            run(call({{"action", QString::fromUtf8(action)}, {"path", QStringLiteral("file")}, {"destination", QStringLiteral("dang")}}));
        EXPECT_EQ(result.error, QStringLiteral("Access denied: destination is outside the indexed folder")) << action;
    }
    EXPECT_FALSE(fs::exists(outside / "new.txt"));
    EXPECT_TRUE(fs::exists(base / "file"));
}

TEST_F(FileSystemToolTest, WalksStayInsideAndStopAtLoops)
{
    fs::create_directory_symlink(".", base / "loop");
    const ToolResult result = run(call({{"action", QStringLiteral("search")}, {"path", QStringLiteral(".")},
                                        {"pattern", QStringLiteral("*")}, {"depth", qint64(50)}}));
    ASSERT_TRUE(result.success);
    EXPECT_EQ(result.output, QStringLiteral("Found 13 item(s) matching '*':\nabs-in/\nabs-in/file\nabs-in/x\ndang\nfile\nin/\nin/file\nin/x\nloop/\nout/\nsub/\nsub/file\nsub/x"));
    const ToolResult tree = run(call({{"action", QStringLiteral("tree")}, {"path", QStringLiteral("")}, {"depth", qint64(50)}}));
    EXPECT_FALSE(tree.output.contains(u"passwd"));
    EXPECT_TRUE(tree.output.contains(u"loop/"));
}

TEST_F(FileSystemToolTest, SearchPatterns)
{
    const fs::path data = base / "data";
    for (const char *name : {"data1.csv", "DATA2.CSV", "data10.csv", "(x"})
        writeText(data / name, "");
    writeText(data / std::string(40, 'a').append("!"), "");
    struct Case { QString pattern; QString output; };
    for (const Case &c : {Case{QStringLiteral("data?.csv"), QStringLiteral("Found 2 item(s) matching 'data?.csv':\nDATA2.CSV\ndata1.csv")},
                          Case{QStringLiteral("("), QStringLiteral("Found 1 item(s) matching '(':\n(x")},
                          Case{QStringLiteral("(a+)+$"), QStringLiteral("No files matching '(a+)+$' found")},
                          Case{QStringLiteral("*.txt"), QStringLiteral("No files matching '*.txt' found")}}) {
        const ToolResult result = run(call({{"action", QStringLiteral("find")}, {"path", QStringLiteral("data")}, {"pattern", c.pattern}}));
        EXPECT_EQ(result.output, c.output) << c.pattern.toStdString();
    }
    // A wildcard path under "list" is a search of its folder.
    EXPECT_EQ(run(call({{"action", QStringLiteral("LIST")}, {"path", QStringLiteral("data/data?.csv")}})).output,
              QStringLiteral("Found 2 item(s) matching 'data?.csv':\nDATA2.CSV\ndata1.csv"));
}

TEST(FileSystemToolExamples, SearchAndTreeOutputs)
{
    test_support::TempDir dir;
    const fs::path proj = dir.path() / "proj";
    writeText(proj / "README.md", "");
    writeText(proj / "docs" / "a.md", "");
    const QString base = pathOf(proj);
    EXPECT_EQ(FileSystemTool::run(call({{"action", QStringLiteral("search")}, {"path", QStringLiteral("*.md")}}), base).output,
              QStringLiteral("Found 2 item(s) matching '*.md':\nREADME.md\ndocs/a.md"));
    EXPECT_EQ(FileSystemTool::run(call({{"action", QStringLiteral("tree")}, {"path", QStringLiteral(".")}, {"depth", qint64(1)}}), base).output,
              QStringLiteral("proj/\n├── README.md\n└── docs/\n    └── ..."));
    EXPECT_EQ(FileSystemTool::run(call({{"action", QStringLiteral("tree")}, {"path", QStringLiteral(".")}, {"depth", qint64(0)}}), base).output,
              QStringLiteral("proj/\n└── ..."));
    // A depth that is not a whole number is the default.
    writeText(proj / "1" / "2" / "3" / "deep.md", "");
    writeText(proj / "1" / "2" / "3" / "4" / "deeper.md", "");
    EXPECT_TRUE(FileSystemTool::run(call({{"action", QStringLiteral("search")}, {"path", QStringLiteral("*.md")}, {"depth", 2.0}}), base)
                    .output.contains(u"1/2/3/deep.md"));
    EXPECT_FALSE(FileSystemTool::run(call({{"action", QStringLiteral("search")}, {"path", QStringLiteral("*.md")}, {"depth", 2.0}}), base)
                     .output.contains(u"deeper"));
}

TEST_F(FileSystemToolTest, ReadCutsAtGraphemes)
{
    std::string combined;
    for (int i = 0; i < 15001; ++i)
        combined += "e\xCC\x81";
    writeText(base / "long.txt", combined);
    writeText(base / "exact.txt", combined.substr(3));
    writeText(base / "bad.txt", "ok\xC3(");
    const ToolResult cut = run(call({{"action", QStringLiteral("read")}, {"path", QStringLiteral("long.txt")}}));
    EXPECT_EQ(cut.output, QString::fromUtf8(combined.substr(3)) + QStringLiteral("\n\n... (truncated, file has 15001 characters)"));
    EXPECT_EQ(run(call({{"action", QStringLiteral("Read")}, {"path", QStringLiteral("exact.txt")}})).output, QString::fromUtf8(combined.substr(3)));
    const ToolResult bad = run(call({{"action", QStringLiteral("read")}, {"path", QStringLiteral("bad.txt")}}));
    EXPECT_FALSE(bad.success);
    EXPECT_EQ(bad.error, QStringLiteral("Invalid or incomplete multibyte or wide character"));
    EXPECT_EQ(run(call({{"action", QStringLiteral("read")}, {"path", QStringLiteral("sub")}})).error,
              QStringLiteral("Cannot read directory as file. Use 'list' action instead."));
}

TEST_F(FileSystemToolTest, CopyAndMove)
{
    writeText(base / "a.txt", "new");
    writeText(base / "outdir" / "a.txt", "old");
    const ToolResult copied = run(call({{"action", QStringLiteral("copy")}, {"path", QStringLiteral("a.txt")}, {"destination", QStringLiteral("outdir")}}));
    EXPECT_EQ(copied.output, QStringLiteral("Copied: %1/a.txt \u2192 %1/outdir/a.txt").arg(pathOf(base)));
    EXPECT_EQ(readText(base / "outdir" / "a.txt"), "new");
    const ToolResult ontoOwnFolder = run(call({{"action", QStringLiteral("move")}, {"path", QStringLiteral("sub/x")}, {"destination", QStringLiteral("sub")}}));
    EXPECT_EQ(ontoOwnFolder.error, QStringLiteral("File exists"));
    EXPECT_TRUE(fs::exists(base / "sub" / "x"));
    const ToolResult intoItself = run(call({{"action", QStringLiteral("copy")}, {"path", QStringLiteral("sub")}, {"destination", QStringLiteral("sub/deeper")}}));
    EXPECT_EQ(intoItself.error, QStringLiteral("Invalid argument"));
    writeText(base / "d2" / "keep", "k");
    const ToolResult moved = run(call({{"action", QStringLiteral("rename")}, {"path", QStringLiteral("outdir")}, {"destination", QStringLiteral("d2/outdir")}}));
    EXPECT_TRUE(moved.success) << moved.error.value_or(QString()).toStdString();
    EXPECT_EQ(readText(base / "d2" / "outdir" / "a.txt"), "new");
    EXPECT_EQ(readText(base / "d2" / "keep"), "k");
}

TEST_F(FileSystemToolTest, OtherActionsAndTexts)
{
    EXPECT_EQ(run(call({})).error, QStringLiteral("Missing required 'action' argument"));
    EXPECT_EQ(run(call({{"action", QStringLiteral("list")}})).error, QStringLiteral("Missing required 'path' argument"));
    EXPECT_EQ(run(call({{"action", QStringLiteral("Frobnicate")}, {"path", QStringLiteral(".")}})).error,
              QStringLiteral("Unknown action: Frobnicate. Available: list, read, write, delete, exists, info, copy, move, mkdir, search, tree"));
    EXPECT_EQ(run(call({{"action", QStringLiteral("exists")}, {"path", QStringLiteral("nothing")}})).output, QStringLiteral("false"));
    EXPECT_EQ(run(call({{"action", QStringLiteral("LIST")}, {"path", QStringLiteral("sub")}})).output, QStringLiteral("file\nx"));
    EXPECT_EQ(run(call({{"action", QStringLiteral("write")}, {"path", QStringLiteral("n/e/w.txt")}, {"content", QStringLiteral("hi")}})).output,
              QStringLiteral("File written successfully: %1/n/e/w.txt").arg(pathOf(base)));
    EXPECT_EQ(readText(base / "n" / "e" / "w.txt"), "hi");
    EXPECT_EQ(run(call({{"action", QStringLiteral("mkdir")}, {"path", QStringLiteral("n")}})).error, QStringLiteral("Path already exists: %1/n").arg(pathOf(base)));
    EXPECT_EQ(run(call({{"action", QStringLiteral("delete")}, {"path", QStringLiteral("in")}})).output, QStringLiteral("Deleted: %1/in").arg(pathOf(base)));
    EXPECT_TRUE(fs::exists(base / "sub" / "file"));
    const ToolResult info = run(call({{"action", QStringLiteral("info")}, {"path", QStringLiteral("abs-in")}}));
    EXPECT_TRUE(info.output.startsWith(QStringLiteral("Path: %1/abs-in\nType: File\nSize: ").arg(pathOf(base)))) << info.output.toStdString();
    EXPECT_TRUE(run(call({{"action", QStringLiteral("info")}, {"path", QStringLiteral("sub")}})).output.contains(u"\nType: Directory\n"));
}

TEST(FileSystemToolEmptyBase, RefusesEverything)
{
    for (const QString &base : {QString(), QStringLiteral("relative/folder"), QStringLiteral("/nonexistent/folder")}) {
        for (const PlainMap &arguments : {call({{"action", QStringLiteral("list")}, {"path", QStringLiteral(".")}}),
                                          call({{"action", QStringLiteral("read")}, {"path", QStringLiteral("x")}}),
                                          call({{"action", QStringLiteral("write")}, {"path", QStringLiteral("x")}, {"content", QStringLiteral("x")}}),
                                          call({{"action", QStringLiteral("search")}, {"path", QStringLiteral("*.png")}})}) {
            EXPECT_EQ(FileSystemTool::run(arguments, base).error, QStringLiteral("Access denied: path is outside the indexed folder"))
                << base.toStdString();
        }
    }
}

// A folder swapped for a link to the outside during the calls never lets one reach it.
TEST_F(FileSystemToolTest, SwappedLinkNeverReachesOutside)
{
    writeText(outside / "x.txt", "OUTSIDE");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        for (int i = 0; i < 20000 && !stop; ++i) {
            std::error_code ignored;
            fs::remove_all(base / "sub", ignored);
            if (i % 2 == 0)
                fs::create_directory(base / "sub", ignored);
            else
                fs::create_directory_symlink(outside, base / "sub", ignored);
        }
    });
    bool sawOutside = false;
    for (int i = 0; i < 2000; ++i) {
        const char *action = i % 3 == 0 ? "write" : i % 3 == 1 ? "read" : "delete";
        const ToolResult result = run(call({{"action", QString::fromUtf8(action)}, {"path", QStringLiteral("sub/x.txt")}, {"content", QStringLiteral("IN")}}));
        sawOutside = sawOutside || result.output.contains(u"OUTSIDE");
    }
    stop = true;
    swapper.join();
    EXPECT_FALSE(sawOutside);
    EXPECT_EQ(readText(outside / "x.txt"), "OUTSIDE");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

} // namespace
