// The file-system tool against temporary folders, hostile paths and links included.
#include "Services/Tools/FileSystemTool.h"

#include "AwaitTask.h"
#include "Platform/Logger.h"
#include "Utilities/Formatters.h"
#include "test_support/run_command.h"
#include "test_support/temp_dir.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

QString pathOf(const fs::path &path)
{
    // QString::fromStdString reads the bytes as UTF-8, so the conversion relies on UTF-8 path
    // names.
    return QString::fromStdString(path.string());
}

// Missing parent folders are made first, so a test can name a nested file directly. An existing
// file is truncated. The temporary stream is closed at the end of its statement, so the text is on
// disk before the next tool call looks for it.
void writeText(const fs::path &path, const std::string &text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, the same as an empty file, so a comparison
// with "" does not prove that the file exists.
std::string readText(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Builds the argument map of a tool call. The values are PlainValue, so strings, qint64 depths and
// doubles can stand side by side in one list, and a key given twice keeps its last value.
PlainMap call(std::initializer_list<std::pair<const char *, PlainValue>> pairs)
{
    PlainMap arguments;
    for (const auto &[key, value] : pairs)
        arguments.insert_or_assign(QString::fromUtf8(key), value);
    return arguments;
}

QString act(const QString &action, const QString &path) { return action + u' ' + path; }

// The label under which LogCapture is asked for the tool's warnings; it has to equal the label the
// tool logs with, or the log checks below fail.
const QString kLabel = QStringLiteral("com.morlenco.vextalk.FileSystemTool");

// Every file and link below `folder` with its content (links: their target), folders as "/".
std::map<std::string, std::string> snapshot(const fs::path &folder)
{
    std::map<std::string, std::string> items;
    // With its default options the iterator does not descend through links to folders, so a link
    // leading back up cannot make the walk endless.
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(folder)) {
        const std::string relative = fs::relative(entry.path(), folder).string();
        // The link test has to come first: is_directory() follows links, so a link to a folder
        // would otherwise be recorded as a plain folder and its target lost.
        if (entry.is_symlink())
            items[relative] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            items[relative] = "/";
        else
            items[relative] = readText(entry.path());
    }
    // The map is sorted by path, so two snapshots compare equal whatever order the file system
    // lists the entries in.
    return items;
}

// The parsed standard output of the child process. The default values, a failure with no text, are
// also what callInOwnProcess returns when the output has fewer than two line ends.
struct CallOutcome {
    bool success = false;
    long maxRssKb = 0;
    std::string text;
};

// One call in a process of its own (see FileSystemToolCall.cpp).
CallOutcome callInOwnProcess(std::vector<std::string> arguments)
{
    // Callers pass the arguments alone; the program's path goes in front of them here.
    arguments.insert(arguments.begin(), VEXTALK_FILESYSTEM_TOOL_CALL);
    const test_support::CommandResult result = test_support::run_command(arguments);
    // The child exits with 0 even when the tool call itself failed, so another status means bad
    // usage, a limit that could not be set or a crash. The tool's own result is in the first
    // output line.
    EXPECT_EQ(result.status, 0) << result.err;
    const size_t first = result.out.find('\n');
    // Without a first line end, first + 1 wraps round to 0 and this search finds nothing either,
    // so checking both positions afterwards is enough.
    const size_t second = result.out.find('\n', first + 1);
    if (first == std::string::npos || second == std::string::npos)
        return {};
    // The number's substring runs on past its line, and std::stol stops at the line end. For
    // "success\nmax-rss-kb 5120\nhello", first is 7 and second is 23, so the substring starts at
    // 19 and reads "5120\nhello", which gives 5120. The text is the rest after the second line end
    // and may hold line ends of its own.
    return CallOutcome{.success = result.out.substr(0, first) == "success",
                       .maxRssKb = std::stol(result.out.substr(first + 1 + std::strlen("max-rss-kb "), second - first)),
                       .text = result.out.substr(second + 1)};
}

// The current directory changed for a scope.
class CurrentDirectory {
public:
    // The old folder is saved in the initializer list, before the body changes it. The current
    // directory belongs to the whole process, so other threads see the change too.
    explicit CurrentDirectory(const fs::path &path) : m_previous(fs::current_path()) { fs::current_path(path); }
    ~CurrentDirectory() { fs::current_path(m_previous); }
    // A copy would restore the old folder a second time, at the end of its own life.
    CurrentDirectory(const CurrentDirectory &) = delete;
    CurrentDirectory &operator=(const CurrentDirectory &) = delete;

private:
    fs::path m_previous;
};

// A base B with a sibling, links inside, outside and dangling.
class FileSystemToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = dir.path() / "B";
        outside = dir.path() / "outside";
        fs::create_directories(base / "sub");
        fs::create_directories(outside);
        // The sibling's full path begins with the full path of B, so a check that merely compared
        // string prefixes would take it for a part of the base.
        fs::create_directories(dir.path() / "B-sibling");
        writeText(base / "file", "top");
        writeText(base / "sub" / "file", "inner");
        writeText(base / "sub" / "x", "x");
        // This target is relative and resolves from the link's own folder, while abs-in holds an
        // absolute path to the same folder. The link's size is the length of its target, the 3
        // bytes of "sub" that InfoLinesInOrder expects.
        fs::create_directory_symlink("sub", base / "in");
        fs::create_directory_symlink(base / "sub", base / "abs-in");
        fs::create_directory_symlink("/etc", base / "out");
        // The target is missing but its folder exists, so a plain creating open through this link
        // would make new.txt outside the base.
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
    // The empty path and "." both stand for the base itself. An absolute path is accepted when it
    // lies inside, and so is a path through a link whose target is inside.
    for (const QString &path : {QString(), QStringLiteral("."), QStringLiteral("sub/../file"), b + QStringLiteral("/sub/file"),
                                QStringLiteral("in/x"), QStringLiteral("abs-in/x")}) {
        const ToolResult result = run(call({{"action", QStringLiteral("exists")}, {"path", path}}));
        EXPECT_TRUE(result.success) << path.toStdString();
        // Only the start is compared, which leaves the tool free to add details after "true".
        EXPECT_TRUE(result.output.startsWith(u"true")) << path.toStdString() << " " << result.output.toStdString();
    }
    // These leave the base by "..", by an absolute path, by the look-alike sibling or through the
    // link to /etc. The sibling's x does not exist, yet it has to give the same error as the rest,
    // so the refusal does not tell whether a target exists.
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
    // Here the source is valid and the destination is at fault, so the error names the destination
    // instead of the path.
    for (const char *action : {"copy", "move"}) {
        const ToolResult result =
            run(call({{"action", QString::fromUtf8(action)}, {"path", QStringLiteral("file")}, {"destination", QStringLiteral("dang")}}));
        EXPECT_EQ(result.error, QStringLiteral("Access denied: destination is outside the indexed folder")) << action;
    }
    EXPECT_FALSE(fs::exists(outside / "new.txt"));
    // A refused move must leave its source in place.
    EXPECT_TRUE(fs::exists(base / "file"));
}

TEST_F(FileSystemToolTest, WalksStayInsideAndStopAtLoops)
{
    // The link points at the base that contains it, so a walk that followed it without a check
    // would go round until the depth of 50 ran out.
    fs::create_directory_symlink(".", base / "loop");
    const ToolResult result = run(call({{"action", QStringLiteral("search")}, {"path", QStringLiteral(".")},
                                        {"pattern", QStringLiteral("*")}, {"depth", qint64(50)}}));
    ASSERT_TRUE(result.success);
    // The contents of sub appear three times, under sub, in and abs-in, so a folder is not skipped
    // merely because another path led to it before. The loop and the link to /etc are listed as
    // folders but not entered, and the dangling link is listed without a slash.
    EXPECT_EQ(result.output, QStringLiteral("Found 13 item(s) matching '*':\nabs-in/\nabs-in/file\nabs-in/x\ndang\nfile\nin/\nin/file\nin/x\nloop/\nout/\nsub/\nsub/file\nsub/x"));
    const ToolResult tree = run(call({{"action", QStringLiteral("tree")}, {"path", QStringLiteral("")}, {"depth", qint64(50)}}));
    // The name passwd could come only from entering the link to /etc.
    EXPECT_FALSE(tree.output.contains(u"passwd"));
    EXPECT_TRUE(tree.output.contains(u"loop/"));
}

TEST_F(FileSystemToolTest, SearchPatterns)
{
    const fs::path data = base / "data";
    // The names show that matching ignores case and that "?" stands for exactly one character:
    // "data?.csv" finds data1.csv and DATA2.CSV but not data10.csv. The capital name comes first
    // in the sorted output.
    for (const char *name : {"data1.csv", "DATA2.CSV", "data10.csv", "(x"})
        writeText(data / name, "");
    // Forty letters followed by "!" make "(a+)+$" fail at the very end, after which a backtracking
    // matcher tries the exponentially many ways of splitting the run of letters between the two
    // plus signs.
    writeText(data / std::string(40, 'a').append("!"), "");
    struct Case { QString pattern; QString output; };
    // The capture has to exist before the searches run, since the warning is looked for after the
    // loop.
    LogCapture log;
    for (const Case &c : {Case{QStringLiteral("data?.csv"), QStringLiteral("Found 2 item(s) matching 'data?.csv':\nDATA2.CSV\ndata1.csv")},
                          Case{QStringLiteral("("), QStringLiteral("Found 1 item(s) matching '(':\n(x")},
                          Case{QStringLiteral("(a+)+$"), QStringLiteral("No files matching '(a+)+$' found")},
                          Case{QStringLiteral("*.txt"), QStringLiteral("No files matching '*.txt' found")}}) {
        const ToolResult result = run(call({{"action", QStringLiteral("find")}, {"path", QStringLiteral("data")}, {"pattern", c.pattern}}));
        EXPECT_EQ(result.output, c.output) << c.pattern.toStdString();
    }
    // The catastrophic pattern ran out of time and fell back to the substring test.
    EXPECT_TRUE(log.contains(kLabel, LogLevel::Warning, QStringLiteral("Pattern timed out on ")));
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
    // Without a "pattern" argument, the wildcard in the path serves as the pattern and the search
    // starts at the base, reaching into docs as well.
    EXPECT_EQ(FileSystemTool::run(call({{"action", QStringLiteral("search")}, {"path", QStringLiteral("*.md")}}), base).output,
              QStringLiteral("Found 2 item(s) matching '*.md':\nREADME.md\ndocs/a.md"));
    // At depth 1 the entries of the base are shown and the contents of docs shrink to "..."; at
    // depth 0 this already happens to the contents of the base.
    EXPECT_EQ(FileSystemTool::run(call({{"action", QStringLiteral("tree")}, {"path", QStringLiteral(".")}, {"depth", qint64(1)}}), base).output,
              QStringLiteral("proj/\n├── README.md\n└── docs/\n    └── ..."));
    EXPECT_EQ(FileSystemTool::run(call({{"action", QStringLiteral("tree")}, {"path", QStringLiteral(".")}, {"depth", qint64(0)}}), base).output,
              QStringLiteral("proj/\n└── ..."));
    // A depth that is not a whole number is the default.
    writeText(proj / "1" / "2" / "3" / "deep.md", "");
    // deep.md lies three folders down and deeper.md four, so the two checks below pin the default
    // depth between them. The depth is passed as the double 2.0, not as a qint64.
    writeText(proj / "1" / "2" / "3" / "4" / "deeper.md", "");
    EXPECT_TRUE(FileSystemTool::run(call({{"action", QStringLiteral("search")}, {"path", QStringLiteral("*.md")}, {"depth", 2.0}}), base)
                    .output.contains(u"1/2/3/deep.md"));
    EXPECT_FALSE(FileSystemTool::run(call({{"action", QStringLiteral("search")}, {"path", QStringLiteral("*.md")}, {"depth", 2.0}}), base)
                     .output.contains(u"deeper"));
}

TEST_F(FileSystemToolTest, ReadCutsAtGraphemes)
{
    // Each round adds "e" and a combining accent: three bytes and two UTF-16 units, but one
    // visible character. A cut after 15000 units would keep just 7500 of these characters, so the
    // test tells the ways of counting apart.
    std::string combined;
    for (int i = 0; i < 15001; ++i)
        combined += "e\xCC\x81";
    writeText(base / "long.txt", combined);
    // Dropping three bytes removes one whole character and leaves exactly 15000, the longest text
    // that is returned uncut. As all characters are equal, the same substring is also the expected
    // beginning of the cut file.
    writeText(base / "exact.txt", combined.substr(3));
    // The byte C3 opens a two-byte UTF-8 sequence and "(" cannot continue it, so the file is not
    // valid UTF-8. The read then fails with the system's text for EILSEQ instead of returning
    // replacement characters.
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
    // The destination is an existing folder, so the file goes into it under its own name and
    // replaces the old a.txt there.
    const ToolResult copied = run(call({{"action", QStringLiteral("copy")}, {"path", QStringLiteral("a.txt")}, {"destination", QStringLiteral("outdir")}}));
    EXPECT_EQ(copied.output, QStringLiteral("Copied: %1/a.txt \u2192 %1/outdir/a.txt").arg(pathOf(base)));
    EXPECT_EQ(readText(base / "outdir" / "a.txt"), "new");
    // By the same rule the target becomes sub/x, the source itself. The move has to fail without
    // removing the file.
    const ToolResult ontoOwnFolder = run(call({{"action", QStringLiteral("move")}, {"path", QStringLiteral("sub/x")}, {"destination", QStringLiteral("sub")}}));
    EXPECT_EQ(ontoOwnFolder.error, QStringLiteral("File exists"));
    EXPECT_TRUE(fs::exists(base / "sub" / "x"));
    // A folder copied into its own subfolder would keep finding its own copy, so the call fails
    // with the text for EINVAL.
    const ToolResult intoItself = run(call({{"action", QStringLiteral("copy")}, {"path", QStringLiteral("sub")}, {"destination", QStringLiteral("sub/deeper")}}));
    EXPECT_EQ(intoItself.error, QStringLiteral("Invalid argument"));
    writeText(base / "d2" / "keep", "k");
    // "rename" acts as a move. The parent d2 exists but d2/outdir does not, so the folder takes
    // the new name and its neighbour keep is untouched.
    const ToolResult moved = run(call({{"action", QStringLiteral("rename")}, {"path", QStringLiteral("outdir")}, {"destination", QStringLiteral("d2/outdir")}}));
    EXPECT_TRUE(moved.success) << moved.error.value_or(QString()).toStdString();
    EXPECT_EQ(readText(base / "d2" / "outdir" / "a.txt"), "new");
    EXPECT_EQ(readText(base / "d2" / "keep"), "k");
}

TEST_F(FileSystemToolTest, OtherActionsAndTexts)
{
    // With both arguments missing, the action is the one reported.
    EXPECT_EQ(run(call({})).error, QStringLiteral("Missing required 'action' argument"));
    EXPECT_EQ(run(call({{"action", QStringLiteral("list")}})).error, QStringLiteral("Missing required 'path' argument"));
    // The message repeats the action in the caller's own spelling, although known actions are
    // matched without regard to case.
    EXPECT_EQ(run(call({{"action", QStringLiteral("Frobnicate")}, {"path", QStringLiteral(".")}})).error,
              QStringLiteral("Unknown action: Frobnicate. Available: list, read, write, delete, exists, info, copy, move, mkdir, search, tree"));
    EXPECT_EQ(run(call({{"action", QStringLiteral("exists")}, {"path", QStringLiteral("nothing")}})).output, QStringLiteral("false"));
    EXPECT_EQ(run(call({{"action", QStringLiteral("LIST")}, {"path", QStringLiteral("sub")}})).output, QStringLiteral("file\nx"));
    // The missing folders n and n/e are created by the write; the mkdir check below relies on n
    // being there.
    EXPECT_EQ(run(call({{"action", QStringLiteral("write")}, {"path", QStringLiteral("n/e/w.txt")}, {"content", QStringLiteral("hi")}})).output,
              QStringLiteral("File written successfully: %1/n/e/w.txt").arg(pathOf(base)));
    EXPECT_EQ(readText(base / "n" / "e" / "w.txt"), "hi");
    EXPECT_EQ(run(call({{"action", QStringLiteral("mkdir")}, {"path", QStringLiteral("n")}})).error, QStringLiteral("Path already exists: %1/n").arg(pathOf(base)));
    // Deleting a link to a folder removes the link alone, so the file in sub must survive.
    EXPECT_EQ(run(call({{"action", QStringLiteral("delete")}, {"path", QStringLiteral("in")}})).output, QStringLiteral("Deleted: %1/in").arg(pathOf(base)));
    EXPECT_TRUE(fs::exists(base / "sub" / "file"));
    // The link itself is described, not its target: the path stays abs-in and the type is File
    // although the link leads to a folder.
    const ToolResult info = run(call({{"action", QStringLiteral("info")}, {"path", QStringLiteral("abs-in")}}));
    EXPECT_TRUE(info.output.startsWith(QStringLiteral("Path: %1/abs-in\nType: File\nSize: ").arg(pathOf(base)))) << info.output.toStdString();
    EXPECT_TRUE(run(call({{"action", QStringLiteral("info")}, {"path", QStringLiteral("sub")}})).output.contains(u"\nType: Directory\n"));
}

TEST(FileSystemToolEmptyBase, RefusesEverything)
{
    // An empty base must not fall back to the process's current folder.
    test_support::TempDir current;
    // If a base fell back to the current folder, the list and the "*.png" search would turn up
    // this file.
    writeText(current.path() / "marker.png", "");
    // Declared after the temporary folder and so destroyed before it: the process has left the
    // folder by the time the TempDir goes.
    const CurrentDirectory inCurrent(current.path());
    LogCapture log;
    for (const QString &base : {QString(), QStringLiteral("relative/folder"), QStringLiteral("/nonexistent/folder")}) {
        for (const PlainMap &arguments : {call({{"action", QStringLiteral("list")}, {"path", QStringLiteral(".")}}),
                                          call({{"action", QStringLiteral("read")}, {"path", QStringLiteral("x")}}),
                                          call({{"action", QStringLiteral("write")}, {"path", QStringLiteral("x")}, {"content", QStringLiteral("x")}}),
                                          call({{"action", QStringLiteral("search")}, {"path", QStringLiteral("*.png")}})}) {
            const ToolResult result = FileSystemTool::run(arguments, base);
            EXPECT_EQ(result.error, QStringLiteral("Access denied: path is outside the indexed folder")) << base.toStdString();
            EXPECT_FALSE(result.output.contains(u"marker")) << base.toStdString();
        }
    }
    // Checked once after the loops, so it shows that the warning was logged, not for which base.
    EXPECT_TRUE(log.contains(kLabel, LogLevel::Warning, QStringLiteral("allowedBasePath is not set")));
}

// A folder swapped for a link to the outside during the calls never lets one reach it.
TEST_F(FileSystemToolTest, SwappedLinkNeverReachesOutside)
{
    // This content marks the outside file: a read that returns it, or a write or delete that
    // changes it, got through the link.
    writeText(outside / "x.txt", "OUTSIDE");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        for (int i = 0; i < 20000 && !stop; ++i) {
            // The tool works in the same folder at the same time, so these calls may fail. The
            // error_code overloads keep such a failure from throwing, which would end the process
            // from inside this thread.
            std::error_code ignored;
            // When sub is a link, remove_all removes the link and leaves its target, so the
            // swapping itself does not touch the outside file.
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
        // Success or failure depends on what sub is at that moment, so single results are not
        // checked, only that the outside text does not show up.
        const ToolResult result = run(call({{"action", QString::fromUtf8(action)}, {"path", QStringLiteral("sub/x.txt")}, {"content", QStringLiteral("IN")}}));
        sawOutside = sawOutside || result.output.contains(u"OUTSIDE");
    }
    stop = true;
    // The thread uses locals of this test by reference and must have ended before they go; joining
    // first also means the checks look at a folder that no longer changes.
    swapper.join();
    EXPECT_FALSE(sawOutside);
    EXPECT_EQ(readText(outside / "x.txt"), "OUTSIDE");
    // One entry means that no other file, such as a temporary one, was left outside either.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

// Calls through `execute` run on the thread pool while the main thread keeps switching the
// base between two folders; each call works in one of them only.
TEST(FileSystemToolExecute, EachCallUsesOneBase)
{
    test_support::TempDir dir;
    const fs::path first = dir.path() / "first";
    const fs::path second = dir.path() / "second";
    writeText(first / "a1", "");
    writeText(first / "a2", "");
    writeText(second / "b1", "");
    const QString bases[] = {pathOf(first), pathOf(second)};
    const PlainMap list = call({{"action", QStringLiteral("list")}, {"path", QStringLiteral(".")}});
    const PlainMap info = call({{"action", QStringLiteral("info")}, {"path", QStringLiteral(".")}});
    // A listing has to match one folder completely, so an error or a mixture fails. The two
    // results are not compared with each other, because the base may change between the two calls.
    const auto expectOneBase = [&](const ToolResult &listed, const ToolResult &described) {
        EXPECT_TRUE(listed.output == u"a1\na2" || listed.output == u"b1") << listed.output.toStdString();
        EXPECT_TRUE(described.output.startsWith(QStringLiteral("Path: %1\n").arg(bases[0]))
                    || described.output.startsWith(QStringLiteral("Path: %1\n").arg(bases[1])))
            << described.output.toStdString();
    };

    FileSystemTool tool;
    tool.setAllowedBasePath(bases[0]);
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 2; ++worker) {
        workers.emplace_back([&] {
            // These threads read the base while the main thread sets it, so the getter is
            // exercised against the setter without going through execute.
            for (int i = 0; i < 200 && !stop; ++i)
                expectOneBase(FileSystemTool::run(list, tool.allowedBasePath()), FileSystemTool::run(info, tool.allowedBasePath()));
        });
    }
    std::vector<QCoro::Task<ToolResult>> listed;
    std::vector<QCoro::Task<ToolResult>> described;
    for (int i = 0; i < 40; ++i) {
        // The base changes between the two starts. In round 0 the list starts with the first
        // folder set and the info with the second; in round 1 it is the other way round.
        listed.push_back(tool.execute(list, {}));
        tool.setAllowedBasePath(bases[(i + 1) % 2]);
        described.push_back(tool.execute(info, {}));
    }
    // More switches while started calls may still be running, to catch one that reads the base
    // again halfway.
    for (int i = 0; i < 400; ++i)
        tool.setAllowedBasePath(bases[i % 2]);
    stop = true;
    for (std::thread &worker : workers)
        worker.join();
    // The tasks are awaited before the tool they belong to goes out of scope. They are moved
    // because a QCoro task cannot be copied.
    for (size_t i = 0; i < listed.size(); ++i)
        expectOneBase(awaitTask(std::move(listed[i])), awaitTask(std::move(described[i])));
}

// A copy that cannot be finished (files larger than 1 MB cannot be written in the child)
// leaves the old destination and the rest of the folder exactly as they were.
TEST(FileSystemToolCopy, FailingHalfWayKeepsTheOldDestination)
{
    struct Case {
        const char *source;
        const char *destination;
    };
    // The first and third case name an existing folder as the destination, the second an existing
    // file.
    for (const Case &c : {Case{"src", "out"}, Case{"src/big.bin", "old.bin"}, Case{"src", "out/src"}}) {
        test_support::TempDir dir;
        const fs::path base = dir.path() / "B";
        writeText(base / "src" / "a.txt", "small");
        // At 2,097,152 bytes this is twice the limit of 1,048,576 passed to the child, while the
        // two small files fit, so the folder copy can fail after part of it was written. The limit
        // applies to the child, so this process can still write the file.
        writeText(base / "src" / "big.bin", std::string(2 << 20, 'x'));
        writeText(base / "src" / "z.txt", "last");
        writeText(base / "out" / "src" / "a.txt", "OLD");
        writeText(base / "out" / "src" / "keep.txt", "KEEP");
        writeText(base / "old.bin", "OLD");
        const std::map<std::string, std::string> before = snapshot(base);
        const CallOutcome outcome =
            callInOwnProcess({"--file-size-limit", std::to_string(1 << 20), base.string(), "copy", c.source, c.destination});
        EXPECT_FALSE(outcome.success) << c.source << " " << c.destination;
        EXPECT_EQ(outcome.text, std::strerror(EFBIG)) << c.source << " " << c.destination;
        // Comparing the whole folder also catches partial or temporary files left beside the
        // destination.
        EXPECT_EQ(snapshot(base), before) << c.source << " " << c.destination;
    }
}

// A large file is cut and counted without being held: the reading process's peak memory
// grows far less than the file's size over that of reading a small file.
TEST(FileSystemToolRead, LargeFileIsStreamed)
{
    test_support::TempDir dir;
    constexpr off_t kSize = 40'000'000;
    // Both files exceed the 15000 characters that are returned, so the two calls give the same
    // amount of text and differ in how much of the file has to be counted.
    for (const auto &[name, size] : {std::pair{"small.txt", off_t{20'000}}, std::pair{"large.txt", kSize}}) {
        // Sparse: the file reads as NUL characters without taking the space.
        const int fd = ::open((dir.path() / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }
    // The figure is the peak of a whole process and does not fall again, so each read needs a
    // process of its own.
    const CallOutcome small = callInOwnProcess({dir.path().string(), "read", "small.txt"});
    const CallOutcome large = callInOwnProcess({dir.path().string(), "read", "large.txt"});
    EXPECT_TRUE(large.success);
    EXPECT_EQ(small.text, std::string(15000, '\0') + "\n\n... (truncated, file has 20000 characters)");
    EXPECT_EQ(large.text, std::string(15000, '\0') + "\n\n... (truncated, file has 40000000 characters)");
    // The allowed growth is 40,000,000 / 1024 / 8, about 4,882 KB, whereas holding the file would
    // take at least 39,062 KB.
    EXPECT_LT(large.maxRssKb - small.maxRssKb, kSize / 1024 / 8);
}

TEST_F(FileSystemToolTest, InfoLinesInOrder)
{
    writeText(base / "f.txt", std::string(1500, 'x'));
    // The first entry is the access time, left as it is; the second sets the modification time.
    const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, {.tv_sec = 1714554300, .tv_nsec = 0}};  // 2024-05-01 09:05 UTC
    for (const char *name : {"f.txt", "sub", "in"})
        ASSERT_EQ(::utimensat(AT_FDCWD, (base / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
    const QString modified = formatDateStyle(QDateTime::fromSecsSinceEpoch(1714554300), DateTimeStyle::Medium, DateTimeStyle::Short);
    // The fixed text requires the tests to run in UTC with English date formats. The character
    // before AM is a narrow no-break space, so an ordinary space would not match.
    EXPECT_EQ(modified, QStringLiteral("May 1, 2024, 9:05\u202FAM"));
    // The size of a folder depends on the file system, so it is read here instead of being written
    // into the expected text.
    struct stat folderSize {};
    ASSERT_EQ(::stat((base / "sub").c_str(), &folderSize), 0);
    struct Case {
        const char *name;
        QString typeAndSize;
    };
    // The 1500 bytes come out as 2 KB because 1.5 units of 1000 are rounded up; units of 1024
    // would give 1.46.
    for (const Case &c : {Case{"f.txt", QStringLiteral("Type: File\nSize: 2 KB")},
                          Case{"sub", QStringLiteral("Type: Directory\nSize: %1").arg(formatByteCount(folderSize.st_size))},
                          Case{"in", QStringLiteral("Type: File\nSize: 3 bytes")}}) {
        struct statx status {};
        ASSERT_EQ(::statx(AT_FDCWD, (base / c.name).c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &status), 0);
        // Not every file system records a creation time. The mask says whether one was returned,
        // and without it the output must have no "Created" line.
        const QString created = status.stx_mask & STATX_BTIME
            ? QStringLiteral("\nCreated: ") + formatDateStyle(QDateTime::fromSecsSinceEpoch(status.stx_btime.tv_sec).addMSecs(status.stx_btime.tv_nsec / 1000000),
                                                              DateTimeStyle::Medium, DateTimeStyle::Short)
            : QString();
        const ToolResult result = run(call({{"action", QStringLiteral("info")}, {"path", QString::fromUtf8(c.name)}}));
        EXPECT_EQ(result.output, QStringLiteral("Path: %1/%2\n").arg(pathOf(base), QString::fromUtf8(c.name)) + c.typeAndSize + created
                                     + QStringLiteral("\nModified: ") + modified)
            << c.name;
    }
}

} // namespace
