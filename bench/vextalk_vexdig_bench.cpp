// VexTalk's road to vexdig against vexdig alone: 50 folder searches through
// HybridSearchEngine against the same 50 `vexdig search ... --json > /dev/null` runs started by
// a shell, and a forced index of 300 files through the runner against the same command with
// its output sent to /dev/null. Both sides alternate run by run, on the fixture model cache.
// The ratios are what the runner adds (pipes, line reading, the reply reader, the event loop).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <stdexcept>

#include "Services/HybridSearchEngine.h"
#include "Services/VexdigService.h"
#include "Services/VexdigTestSupport.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Single quotes keep sh from expanding anything in the text. A single quote inside it closes the
// quoting, adds an escaped quote and opens it again, so it's becomes 'it'\''s' and stays one word.
QString quoted(const QString& text) {
  QString escaped = text;
  escaped.replace(u'\'', QStringLiteral("'\\''"));
  return u'\'' + escaped + u'\'';
}

// `vexdig arguments > /dev/null` through /bin/sh.
void run_through_shell(const QStringList& arguments) {
  QStringList words{quoted(VexdigTest::program())};
  for (const QString& argument : arguments) words << quoted(argument);
  QProcess shell;
  shell.setProgram(QStringLiteral("/bin/sh"));
  shell.setArguments({QStringLiteral("-c"), words.join(u' ') + QStringLiteral(" > /dev/null")});
  // With the null device as input, the command reads end of file at once and can't wait on the
  // terminal.
  shell.setStandardInputFile(QProcess::nullDevice());
  shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  shell.start();
  // waitForFinished also returns false when the shell could not be started or is still running
  // after 120 seconds. Throwing keeps a failed run from being counted as a fast one.
  if (!shell.waitForFinished(120000) || shell.exitCode() != 0) throw std::runtime_error("shell run failed");
}

// temp is declared first because the initialisers of project and many read its path. The folder is
// deleted with the fixture.
struct Fixture {
  QTemporaryDir temp;
  QString project = temp.path() + QStringLiteral("/project");
  QString many = temp.path() + QStringLiteral("/many");
  Fixture() {
    VexdigTest::useModelCache(VexdigTest::fixtureModelCache());
    VexdigTest::copyFixture(QStringLiteral("project"), project);
    VexdigTest::writeManyFiles(many, 300);
    // Both folders get an index here, so the searches have one to read and each timed index run
    // starts from a folder already indexed.
    for (const QString& folder : {project, many}) run_through_shell({QStringLiteral("index"), QStringLiteral("--"), folder});
  }
};

// Built on the first call, by whichever benchmark runs first, and then shared. The benchmarks call
// it before their timing loops, so copying and indexing stay out of the measured time.
Fixture& fixture() {
  static Fixture shared;
  return shared;
}

void BM_FolderSearch(benchmark::State& state) {
  constexpr int kSearches = 50;
  const QString query = QStringLiteral("glacier moraine crevasse");
  const QString folder = fixture().project;
  HybridSearchEngine engine(std::make_shared<VexdigService>(VexdigTest::program()));
  double engine_seconds = 0, shell_seconds = 0;
  for (auto _ : state) {
    for (int i = 0; i < kSearches; ++i) {
      auto start = std::chrono::steady_clock::now();
      // waitFor spins the event loop until the search task ends, so the loop's cost counts towards
      // the engine's side.
      benchmark::DoNotOptimize(QCoro::waitFor(engine.search(query, folder, 5, {})));
      engine_seconds += seconds_since(start);
      start = std::chrono::steady_clock::now();
      run_through_shell({QStringLiteral("search"), QStringLiteral("--max-results"), QStringLiteral("5"),
                         QStringLiteral("--json"), QStringLiteral("--path=") + folder, QStringLiteral("--"), query});
      shell_seconds += seconds_since(start);
    }
  }
  // Both sums cover the same 50 searches, so they divide directly: 6 s against 5 s gives 1.2.
  state.counters["engine_over_shell"] = engine_seconds / shell_seconds;
}
// Real time is used because the work happens in child processes, which this process's CPU time
// would leave out. The reported time spans both sides; only the counter separates them.
BENCHMARK(BM_FolderSearch)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_IndexRun(benchmark::State& state) {
  constexpr int kRuns = 3;
  const QString folder = fixture().many;
  VexdigService runner(VexdigTest::program());
  double runner_seconds = 0, direct_seconds = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i) {
      int reports = 0;
      auto start = std::chrono::steady_clock::now();
      // The true here pairs with --force below, so both sides redo the whole index. The callback
      // writes to reports by reference, which holds because waitFor returns only after the task
      // has ended.
      QCoro::waitFor(runner.index(folder, true, [&](const VexdigService::IndexProgress&) { ++reports; }, {}));
      runner_seconds += seconds_since(start);
      benchmark::DoNotOptimize(reports);
      start = std::chrono::steady_clock::now();
      run_through_shell({QStringLiteral("index"), QStringLiteral("--force"), QStringLiteral("--"), folder});
      direct_seconds += seconds_since(start);
    }
  }
  state.counters["runner_over_direct"] = runner_seconds / direct_seconds;
}
BENCHMARK(BM_IndexRun)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The application object comes before the benchmarks because waitFor and QProcess rely on Qt's
  // event handling.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
