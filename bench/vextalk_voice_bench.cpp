// VexTalk voice input: the speech layer decoding 30 s of speech (espeak-ng, 16 kHz mono) from its
// file source as fast as it allows, against `pocketsphinx_continuous -infile` on the same WAV
// with the same model and speech-detection settings, alternating, in the same run. Both sides
// load the model each time: the layer is made afresh (model check in its probe process, then the
// load) as the command starts afresh.
//
// Counters: `vs_continuous` = layer time / command time (goal <= 1.2); `layer_s` and
// `command_s`, the seconds of one run of each (the benchmark's time is both and a short run of
// the command); `load_s`, the layer's check and load per run; `decode_vs_continuous`, the
// decoding alone: (layer - its check and load) / (command - the command on 0.5 s of silence,
// which is its start and load); `word_agreement`, 1 - the word edit distance between the layer's
// final text and the command's / the command's word count. The decoder's result depends a little
// on how the audio is cut into blocks (the layer feeds 1024 samples, the command 2048), so the
// texts differ in a few words; a value far below 1 would mean the layer stopped early.
#include "AwaitTask.h"
#include "SpeechFixtures.h"

#include "Platform/CancelToken.h"
#include "Platform/Logger.h"
#include "Platform/PocketSphinxDecoder.h"
#include "Platform/PocketSphinxRecognizer.h"
#include "Platform/SpeechAudioRequest.h"
#include "test_paths.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

const QString kText = QStringLiteral(
    "The quick brown fox jumps over the lazy dog. A search tool reads every file in the project folder and "
    "splits it into small pieces. Each piece is turned into numbers by a model, and the numbers are kept in a "
    "store beside the project. When a question arrives, the tool looks for the pieces whose numbers lie closest "
    "to the question. It also runs a plain text search over the same pieces, and it merges both lists into one "
    "ranked answer. The chat window shows the answer with the files it came from, so that the reader can open "
    "them and check.");

// 1 - (word edit distance of `text` from `reference`) / (words of `reference`).
double wordAgreement(const QString &text, const QString &reference)
{
    const QStringList ours = text.split(u' ', Qt::SkipEmptyParts);
    const QStringList theirs = reference.split(u' ', Qt::SkipEmptyParts);
    if (theirs.isEmpty())
        return ours.isEmpty() ? 1 : 0;
    std::vector<qsizetype> row(std::size_t(theirs.size()) + 1);
    for (qsizetype j = 0; j <= theirs.size(); ++j)
        row[std::size_t(j)] = j;
    for (qsizetype i = 1; i <= ours.size(); ++i) {
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= theirs.size(); ++j) {
            const qsizetype above = row[std::size_t(j)];
            row[std::size_t(j)] = std::min({above + 1, row[std::size_t(j) - 1] + 1,
                                            diagonal + (ours[i - 1] == theirs[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return 1.0 - double(row.back()) / double(theirs.size());
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Speech {
    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("speech.wav"));
    QString silencePath = folder.filePath(QStringLiteral("silence.wav"));
    bool ready = writeSpokenWav(kText, path, 0.5) && writeSilentWav(silencePath, 0.5);
    double seconds = double(readWavSamples(path).size()) / SpeechAudioRequest::kSampleRate;
};

const Speech &speech()
{
    static const Speech instance;
    return instance;
}

// The final text of the layer, and the seconds its check and load took.
struct LayerRun {
    QString text;
    double loadSeconds = 0;
};

std::optional<LayerRun> decodeWithLayer()
{
    const auto start = Clock::now();
    PocketSphinxRecognizer layer({.probeProgram = QString::fromUtf8(VEXTALK_SPEECH_PROBE), .audioFile = speech().path,
                                  .audioFilePace = AudioFilePace::AsFastAsPossible});
    if (!awaitTask(layer.loadRecognizer(QStringLiteral("en-US"), CancelToken())))
        return std::nullopt;
    LayerRun run{.loadSeconds = secondsSince(start)};
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<SpeechRecognitionUpdate> last;
    auto request = std::make_shared<SpeechAudioRequest>();
    request->setShouldReportPartialResults(true);  // as voice input asks
    auto input = layer.openAudioInput();
    input->installTap(1024, request);
    input->start();
    auto task = layer.startRecognition(request, [&](const SpeechRecognitionUpdate &update) {
        if (!update.error && !update.result->isFinal)
            return;
        const std::lock_guard lock(mutex);
        last = update;
        ended.notify_all();
    });
    std::unique_lock lock(mutex);
    if (!ended.wait_for(lock, std::chrono::minutes(10), [&] { return last.has_value(); }) || last->error)
        return std::nullopt;
    run.text = last->result->bestTranscription;
    return run;
}

std::optional<QString> decodeWithCommand(const QString &wav)
{
    const SpeechModelFiles files = SpeechModelFiles::inFolder(PocketSphinxRecognizer::installedModelFolder());
    QProcess command;
    command.start(QString::fromUtf8(VEXTALK_POCKETSPHINX_CONTINUOUS),
                  {QStringLiteral("-infile"), wav, QStringLiteral("-hmm"), files.acousticModel,
                   QStringLiteral("-lm"), files.languageModel, QStringLiteral("-dict"), files.dictionary,
                   QStringLiteral("-samprate"), QStringLiteral("16000"), QStringLiteral("-vad_postspeech"),
                   QString::number(PocketSphinxDecoder::kEndOfSpeechSilence.count() / 10), QStringLiteral("-logfn"),
                   QStringLiteral("/dev/null")});
    if (!command.waitForFinished(600'000) || command.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(command.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts).join(u' ');
}

void BM_DecodeFileVsContinuous(benchmark::State &state)
{
    if (!speech().ready || speech().seconds < 30) {
        state.SkipWithError("the 30 s of speech could not be made");
        return;
    }
    double layerSeconds = 0;
    double commandSeconds = 0;
    double loadSeconds = 0;
    double commandLoadSeconds = 0;
    double agreement = 1;
    for (auto _ : state) {
        auto start = Clock::now();
        const auto layer = decodeWithLayer();
        layerSeconds += secondsSince(start);
        start = Clock::now();
        const auto reference = decodeWithCommand(speech().path);
        commandSeconds += secondsSince(start);
        start = Clock::now();
        const bool loaded = decodeWithCommand(speech().silencePath).has_value();
        commandLoadSeconds += secondsSince(start);
        if (!layer || !reference || !loaded) {
            state.SkipWithError(layer ? "pocketsphinx_continuous failed" : "the layer gave no final result");
            return;
        }
        loadSeconds += layer->loadSeconds;
        agreement = std::min(agreement, wordAgreement(layer->text, *reference));
    }
    const auto runs = double(state.iterations());
    state.counters["vs_continuous"] = layerSeconds / commandSeconds;
    state.counters["layer_s"] = layerSeconds / runs;
    state.counters["command_s"] = commandSeconds / runs;
    state.counters["load_s"] = loadSeconds / runs;
    state.counters["decode_vs_continuous"] = (layerSeconds - loadSeconds) / (commandSeconds - commandLoadSeconds);
    state.counters["audio_s"] = speech().seconds;
    state.counters["word_agreement"] = agreement;
}
BENCHMARK(BM_DecodeFileVsContinuous)->Unit(benchmark::kSecond)->Iterations(5)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Logger::configure(QStringLiteral("warning"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
