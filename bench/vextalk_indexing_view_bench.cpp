// A forced indexing run of 300 files through the chat view model, with the chat window and its
// progress card on screen in an offscreen window, against DocumentIndexer::indexFolder alone on
// the same folder. Both sides alternate run by run (the side that goes first changes each pair),
// on the fixture model cache, with the same build's vexdig; the reference starts only once the
// window has put the card away and stopped drawing. The ratio is what posting, logging and
// drawing the reports adds. The CPU counters say the same without the machine's load: this
// process's CPU time (the window, the view model, the reading of vexdig's output) and vexdig's
// per run of each side.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <sys/resource.h>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "Platform/DefaultsStore.h"
#include "Platform/DesktopServices.h"
#include "Platform/MemorySecretStore.h"
#include "Services/AISettings.h"
#include "Services/ChatDatabase.h"
#include "Services/DocumentIndexer.h"
#include "Services/VexdigService.h"
#include "Services/VexdigTestSupport.h"
#include "ViewModels/ChatServices.h"
#include "ViewModels/ChatViewModel.h"
#include "ViewModels/ChatWindowState.h"
#include "Views/PreviewRegistry.h"
#include "Views/PreviewRenderer.h"
#include "Views/QmlModule.h"

Q_IMPORT_QML_PLUGIN(VexTalkPlugin)

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The item below `root` (itself included) named `name`; null for none.
QQuickItem* named_item(QQuickItem* root, const QString& name) {
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems())
    if (QQuickItem* found = named_item(child, name)) return found;
  return nullptr;
}

// Wall, this process's CPU and its children's (the reaped vexdig runs) CPU time spent on one side.
struct SideTotals {
  double wall = 0, own_cpu = 0, children_cpu = 0;

  template <typename Run>
  void measure(Run&& run) {
    const auto start = std::chrono::steady_clock::now();
    const double own = cpu_seconds(RUSAGE_SELF), children = cpu_seconds(RUSAGE_CHILDREN);
    run();
    wall += seconds_since(start);
    own_cpu += cpu_seconds(RUSAGE_SELF) - own;
    children_cpu += cpu_seconds(RUSAGE_CHILDREN) - children;
  }
};

struct Fixture {
  QTemporaryDir temp;
  QString folder = temp.path() + QStringLiteral("/notes");
  Fixture() {
    VexdigTest::useModelCache(VexdigTest::fixtureModelCache());
    VexdigTest::writeManyFiles(folder, 300);
  }
};

// The chat window over a view model whose only service is the real folder indexer, in a
// 1000 x 600 offscreen window; counts the frames drawn and the reports shown.
class WindowedViewModel {
 public:
  explicit WindowedViewModel(const QString& home)
      : defaults_(home + QStringLiteral("/defaults.json")), settings_(defaults_, secrets_) {
    ChatServices services;
    services.documentIndexer = makeFolderIndexer(std::make_shared<VexdigService>(VexdigTest::program()));
    model_ = std::make_unique<ChatViewModel>(std::move(services), database_, defaults_, settings_,
                                             QtFileDialogs::shared(), ChatViewModel::Timings{});
    addVexTalkImportPath(engine_);
    QStringList errors;
    window_ = PreviewRenderer::create(
        engine_, QUrl(QLatin1String(PreviewRegistry::kModuleUrl) + QStringLiteral("Views/ChatWindowView.qml")),
        {{QStringLiteral("viewModel"), QVariant::fromValue(model_.get())},
         {QStringLiteral("windowState"), QVariant::fromValue(&state_)}},
        QSize(1000, 600), &errors);
    if (!window_) throw std::runtime_error(errors.join(u'\n').toStdString());
    since_frame_.start();
    QObject::connect(window_.get(), &QQuickWindow::frameSwapped, window_.get(), [this] {
      ++frames;
      since_frame_.start();
    });
    QObject::connect(model_.get(), &ChatViewModel::indexingProgressChanged, model_.get(), [this] {
      if (model_->indexingProgress()) ++reports;
    });
  }

  // One forced run of `folder`, until the view model has ended it.
  void index(const QString& folder) {
    model_->setActiveFolderPath(folder);
    model_->indexFolder(true);
    while (model_->isLoading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (model_->errorMessage()) throw std::runtime_error(model_->errorMessage()->toStdString());
  }

  // Runs the events until the completion display is over, the card's region has moved out and
  // the window has drawn nothing for a while, so that nothing of the run is drawn while the
  // reference runs.
  void settle() {
    QQuickItem* region = named_item(window_->contentItem(), QStringLiteral("progressRegion"));
    if (!region) throw std::runtime_error("the window has no progress region");
    const QDeadlineTimer deadline(std::chrono::seconds(30));
    QTimer wakeup;  // the conditions are looked at even when nothing else happens
    wakeup.start(50);
    const auto busy = [&] {
      return model_->indexingProgress() || region->isVisible() || since_frame_.elapsed() < 300;
    };
    while (busy() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (busy()) throw std::runtime_error("the window went on drawing after the card had gone");
  }

  long frames = 0;
  long reports = 0;

 private:
  DefaultsStore defaults_;
  MemorySecretStore secrets_;
  AISettings settings_;
  ChatDatabase database_;
  ChatWindowState state_;
  QQmlEngine engine_;
  std::unique_ptr<ChatViewModel> model_;
  std::unique_ptr<QQuickWindow> window_;
  QElapsedTimer since_frame_;
};

void BM_ForcedRunWithTheCard(benchmark::State& state) {
  constexpr int kPairs = 6;
  Fixture fixture;
  WindowedViewModel windowed(fixture.temp.path());
  VexdigService runner(VexdigTest::program());
  DocumentIndexer indexer(&runner);
  const auto view_run = [&] { windowed.index(fixture.folder); };
  const auto indexer_run = [&] {
    benchmark::DoNotOptimize(
        QCoro::waitFor(indexer.indexFolder(fixture.folder, true, [](const IndexingProgress&) {}, {})));
  };
  // The store exists and the model is in the page cache; each side has run once.
  view_run();
  windowed.settle();
  indexer_run();
  SideTotals view, alone;
  long frames = 0, reports = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPairs; ++i) {
      const auto view_side = [&] {
        const long frames_before = windowed.frames, reports_before = windowed.reports;
        view.measure(view_run);
        frames += windowed.frames - frames_before;
        reports += windowed.reports - reports_before;
        windowed.settle();
      };
      if (i % 2 == 0) {
        view_side();
        alone.measure(indexer_run);
      } else {
        alone.measure(indexer_run);
        view_side();
      }
    }
  }
  state.counters["view_over_indexer"] = view.wall / alone.wall;
  state.counters["view_s_per_run"] = view.wall / kPairs;
  state.counters["indexer_s_per_run"] = alone.wall / kPairs;
  state.counters["view_own_cpu_s_per_run"] = view.own_cpu / kPairs;
  state.counters["indexer_own_cpu_s_per_run"] = alone.own_cpu / kPairs;
  state.counters["view_vexdig_cpu_s_per_run"] = view.children_cpu / kPairs;
  state.counters["indexer_vexdig_cpu_s_per_run"] = alone.children_cpu / kPairs;
  state.counters["cpu_view_over_indexer"] =
      (view.own_cpu + view.children_cpu) / (alone.own_cpu + alone.children_cpu);
  state.counters["reports_per_run"] = double(reports) / kPairs;
  state.counters["frames_per_run"] = double(frames) / kPairs;
}
BENCHMARK(BM_ForcedRunWithTheCard)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // A private home for the chat store and the defaults, the offscreen platform, software drawing.
  QTemporaryDir home(QDir::tempPath() + QStringLiteral("/vextalk-bench-XXXXXX"));
  const QByteArray root = QFile::encodeName(home.path());
  ::setenv("HOME", root.constData(), 1);
  ::setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
  ::setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("QT_QUICK_BACKEND", "software", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
