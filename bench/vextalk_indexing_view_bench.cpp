// A forced indexing run of 300 files through the chat view model, with the chat window and its
// progress card on screen in an offscreen window, against DocumentIndexer::indexFolder alone on
// the same folder. Both sides alternate run by run, on the fixture model cache, with the same
// build's vexdig. The ratio is what posting, logging and drawing the reports adds.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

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
    QObject::connect(window_.get(), &QQuickWindow::frameSwapped, window_.get(), [this] { ++frames; });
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
};

void BM_ForcedRunWithTheCard(benchmark::State& state) {
  constexpr int kRuns = 3;
  Fixture fixture;
  WindowedViewModel windowed(fixture.temp.path());
  VexdigService runner(VexdigTest::program());
  DocumentIndexer indexer(&runner);
  windowed.index(fixture.folder);  // the store exists and the model is in the page cache
  windowed.frames = windowed.reports = 0;
  double view_seconds = 0, indexer_seconds = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i) {
      auto start = std::chrono::steady_clock::now();
      windowed.index(fixture.folder);
      view_seconds += seconds_since(start);
      start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(
          QCoro::waitFor(indexer.indexFolder(fixture.folder, true, [](const IndexingProgress&) {}, {})));
      indexer_seconds += seconds_since(start);
    }
  }
  state.counters["view_over_indexer"] = view_seconds / indexer_seconds;
  state.counters["view_s_per_run"] = view_seconds / kRuns;
  state.counters["indexer_s_per_run"] = indexer_seconds / kRuns;
  state.counters["reports_per_run"] = double(windowed.reports) / kRuns;
  state.counters["frames_per_run"] = double(windowed.frames) / kRuns;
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
