// The agent's file-system tool searching a generated tree of 100,000 entries for "*.md" to
// depth 10, against `find <tree> -maxdepth 11 -iname '*.md'` (the same entries: the tool
// examines folders down to the depth, so it finds entries one level further) in the same
// run. Reports the ratio as the counter "vs_find". And a read of a 200 MB file, cut and
// counted as a stream, against `wc -m` over the same file: "vs_wc", with the growth of the
// process's peak memory as a share of the file's size ("peak_memory_vs_size").
#include "Services/Tools/FileSystemTool.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLevels = 10;        // folders nest this deep
constexpr int kFilesPerFolder = 97;  // 2^10 - 1 folders of 97 files and 2 subfolders

// A binary tree of folders, each with files of which every tenth is a ".md" (some upper case).
void generate(const fs::path &folder, int level)
{
    fs::create_directories(folder);
    for (int file = 0; file < kFilesPerFolder; ++file) {
        const char *extension = file % 10 != 0 ? ".txt" : file % 20 == 0 ? ".MD" : ".md";
        std::ofstream(folder / ("file" + std::to_string(file) + extension));
    }
    if (level + 1 < kLevels) {
        generate(folder / "left", level + 1);
        generate(folder / "right", level + 1);
    }
}

// The number of line feeds `command` prints.
long outputLines(const std::string &command)
{
    FILE *output = ::popen(command.c_str(), "r");
    if (output == nullptr)
        return -1;
    long lines = 0;
    for (int c = std::fgetc(output); c != EOF; c = std::fgetc(output))
        lines += c == '\n';
    ::pclose(output);
    return lines;
}

void BM_SearchMarkdown(benchmark::State &state)
{
    const fs::path tree = fs::temp_directory_path() / ("vextalk-filesystem-bench-" + std::to_string(::getpid()));
    generate(tree, 0);
    const PlainMap arguments{{QStringLiteral("action"), QStringLiteral("search")},
                             {QStringLiteral("path"), QStringLiteral(".")},
                             {QStringLiteral("pattern"), QStringLiteral("*.md")},
                             {QStringLiteral("depth"), qint64(10)}};
    const QString base = QString::fromStdString(tree.string());
    double toolSeconds = 0;
    double findSeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const ToolResult result = FileSystemTool::run(arguments, base);
        toolSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        const long found = outputLines("find '" + tree.string() + "' -maxdepth 11 -iname '*.md'");
        findSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (!result.output.startsWith(QStringLiteral("Found %1 item(s)").arg(found)))
            state.SkipWithError("the tool and find disagree");
    }
    fs::remove_all(tree);
    state.SetItemsProcessed(int64_t(state.iterations()) * ((1 << kLevels) - 1) * (kFilesPerFolder + 2));
    state.counters["vs_find"] = toolSeconds / findSeconds;
}
BENCHMARK(BM_SearchMarkdown)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

long peakMemoryKb()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_ReadLargeFile(benchmark::State &state)
{
    constexpr off_t kSize = 200'000'000;
    const fs::path folder = fs::temp_directory_path() / ("vextalk-filesystem-read-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // Sparse: NUL characters that take no space.
    std::ofstream(folder / "large.txt").close();
    fs::resize_file(folder / "large.txt", kSize);
    const PlainMap arguments{{QStringLiteral("action"), QStringLiteral("read")}, {QStringLiteral("path"), QStringLiteral("large.txt")}};
    const QString base = QString::fromStdString(folder.string());
    const long peakBefore = peakMemoryKb();
    double toolSeconds = 0;
    double wcSeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const ToolResult result = FileSystemTool::run(arguments, base);
        toolSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        benchmark::DoNotOptimize(outputLines("wc -m '" + (folder / "large.txt").string() + "'"));
        wcSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (!result.output.endsWith(QStringLiteral("(truncated, file has 200000000 characters)")))
            state.SkipWithError("the file was not cut and counted");
    }
    state.counters["peak_memory_vs_size"] = double(peakMemoryKb() - peakBefore) * 1024 / kSize;
    fs::remove_all(folder);
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
    state.counters["vs_wc"] = toolSeconds / wcSeconds;
}
BENCHMARK(BM_ReadLargeFile)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
