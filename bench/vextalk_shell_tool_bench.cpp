// The agent's shell tool against running the same command through zsh directly (output to
// /dev/null, posix_spawn and waitpid) in the same run: the cost of capturing a large output
// and the cost per command. Reports the ratio as the counter "vs_zsh".
#include "AwaitTask.h"
#include "Platform/DefaultsStore.h"
#include "Platform/Logger.h"
#include "Services/AgentSettings.h"
#include "Services/Tools/ShellTool.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

const char *const kLargeOutput = "head -c 200000000 /dev/zero | tr '\\0' a";

// Seconds that `zsh -c <command>` takes, `runs` times, with standard output to /dev/null.
double directSeconds(const std::string &command, int runs)
{
    const std::string redirected = command + " > /dev/null";
    const auto start = Clock::now();
    for (int run = 0; run < runs; ++run) {
        char *const arguments[] = {const_cast<char *>("/bin/zsh"), const_cast<char *>("-c"),
                                   const_cast<char *>(redirected.c_str()), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, "/bin/zsh", nullptr, nullptr, arguments, environ) != 0)
            std::abort();
        int status = 0;
        waitpid(pid, &status, 0);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Tool {
    QTemporaryDir folder;
    DefaultsStore store{folder.filePath(QStringLiteral("defaults.json"))};
    AgentSettings settings{store};
    ShellTool shell{settings};

    ToolResult run(const char *command)
    {
        return awaitTask(shell.execute({{QStringLiteral("command"), QString::fromLatin1(command)}}, {}));
    }
};

void BM_CaptureLargeOutput(benchmark::State &state)
{
    Tool tool;
    double toolSeconds = 0;
    double referenceSeconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const ToolResult result = tool.run(kLargeOutput);
        toolSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (result.output.size() != 200'000'000)
            state.SkipWithError("the output was not captured whole");
        referenceSeconds += directSeconds(kLargeOutput, 1);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 200'000'000);
    state.counters["vs_zsh"] = toolSeconds / referenceSeconds;
}
BENCHMARK(BM_CaptureLargeOutput)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ManyShortCommands(benchmark::State &state)
{
    constexpr int kRuns = 200;
    Tool tool;
    double toolSeconds = 0;
    double referenceSeconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int run = 0; run < kRuns; ++run)
            benchmark::DoNotOptimize(tool.run("true").success);
        toolSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        referenceSeconds += directSeconds("true", kRuns);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRuns);
    state.counters["vs_zsh"] = toolSeconds / referenceSeconds;
}
BENCHMARK(BM_ManyShortCommands)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Logger::configure(QStringLiteral("warning"));  // one info line per command would be timed too
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
