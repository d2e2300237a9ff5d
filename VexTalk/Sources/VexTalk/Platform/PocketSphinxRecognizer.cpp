/*
 * Loads the speech model and creates the audio inputs and recognition tasks that use it. Loading
 * goes through two stages: a separate process tries the model files first, and after its success
 * the decoder is built on the thread pool. The resulting decoder is kept and shared by all tasks,
 * which take turns on it. A failure at either stage is logged and leaves no decoder, so a later
 * call tries again.
 */
#include "Platform/PocketSphinxRecognizer.h"

#include "Platform/Logger.h"
#include "Platform/MicrophoneAudioInput.h"
#include "Platform/PocketSphinxDecoder.h"
#include "Platform/PocketSphinxRecognitionTask.h"
#include "Platform/ProcessRunner.h"
#include "Platform/SpeechError.h"
#include "Platform/ThreadPool.h"

#include <QCoreApplication>

namespace {

const Logger &pocketSphinxRecognizerLogger()
{
    static const Logger instance(QStringLiteral("com.morlenco.vextalk.SpeechRecognizer"));
    return instance;
}

// The probe's verdict in words: the library's last complaint on its standard error (a log line
// "<time> <LEVEL> com.morlenco.vextalk.PocketSphinx: <text>"), else its last line, else how it
// ended.
QString probeFailure(const ProcessResult &result)
{
    // A probe that did not start or ran out of time is explained by that alone; its output is not
    // searched.
    switch (result.ending) {
    case ProcessResult::Ending::FailedToStart: return result.failureReason;
    case ProcessResult::Ending::TimedOut: return QStringLiteral("the check took too long");
    case ProcessResult::Ending::Signalled:
    case ProcessResult::Ending::Exited: break;
    }
    const QString libraryLabel = QStringLiteral("com.morlenco.vextalk.PocketSphinx: ");
    const QStringList lines = QString::fromUtf8(result.standardError).split(u'\n', Qt::SkipEmptyParts);
    // The search runs backwards to find the latest library message. A line ending in
    // "com.morlenco.vextalk.PocketSphinx: bad header" yields "bad header".
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (const qsizetype at = line->indexOf(libraryLabel); at >= 0)
            return line->mid(at + libraryLabel.size());
    }
    // A crash is named before falling back to the last output line, which may be unrelated to it.
    if (result.ending == ProcessResult::Ending::Signalled)
        return QStringLiteral("loading crashed (signal %1)").arg(result.signal);
    return lines.isEmpty() ? QStringLiteral("exit status %1").arg(result.exitStatus) : lines.last();
}

} // namespace

PocketSphinxRecognizer::PocketSphinxRecognizer(PocketSphinxSettings settings) : m_settings(std::move(settings))
{
    // Empty settings select the installed model and the probe beside the application, while values
    // that are set stay as given.
    if (m_settings.modelFolder.isEmpty())
        m_settings.modelFolder = installedModelFolder();
    if (m_settings.probeProgram.isEmpty())
        m_settings.probeProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/bin/vextalk-speech-probe");
}

PocketSphinxRecognizer::~PocketSphinxRecognizer() = default;

QString PocketSphinxRecognizer::installedModelFolder()
{
    // The path is fixed at build time by the macro, which must expand to a string literal.
    return QStringLiteral(VEXTALK_POCKETSPHINX_MODEL);
}

QCoro::Task<SpeechAuthorizationStatus> PocketSphinxRecognizer::requestAuthorization()
{
    // No permission prompt is involved here, so the answer does not depend on the user.
    co_return SpeechAuthorizationStatus::Authorized;
}

QCoro::Task<bool> PocketSphinxRecognizer::loadRecognizer(QString localeIdentifier, CancelToken token)
{
    // The locale is compared exactly, and any other identifier fails before a process is started.
    if (localeIdentifier != QLatin1String(kLocale)) {
        pocketSphinxRecognizerLogger().warning(QStringLiteral("No speech model for the locale %1").arg(localeIdentifier));
        co_return false;
    }
    // A loaded decoder is reused, so repeated calls skip both the probe and the slow load.
    if (m_decoder)
        co_return true;
    const SpeechModelFiles files = SpeechModelFiles::inFolder(m_settings.modelFolder);
    ProcessRequest probe{.program = m_settings.probeProgram, .arguments = files.paths(),
                         .timeLimit = m_settings.probeTimeLimit};
    auto probing = ProcessRunner::run(std::move(probe), token);
    const ProcessResult verdict = co_await std::move(probing);
    // A failed probe must end the load here, because the same files could take down this process
    // in the next step.
    if (!verdict.succeeded()) {
        pocketSphinxRecognizerLogger().warning(QStringLiteral("The speech model in %1 does not load: %2")
                             .arg(m_settings.modelFolder, probeFailure(verdict)));
        co_return false;
    }
    // The paths are captured by value, as the work runs on another thread. Construction errors
    // become a null pointer there, which turns into false below.
    auto loading = runOnThreadPool([files]() -> std::shared_ptr<PocketSphinxDecoder> {
        try {
            return std::make_shared<PocketSphinxDecoder>(files);
        } catch (const SpeechError &error) {
            pocketSphinxRecognizerLogger().warning(QStringLiteral("The speech model in %1 does not load: %2")
                                 .arg(files.acousticModel, error.description()));
            return nullptr;
        }
    }, token);
    m_decoder = co_await std::move(loading);
    co_return m_decoder != nullptr;
}

std::unique_ptr<SpeechAudioInput> PocketSphinxRecognizer::openAudioInput()
{
    // A configured audio file takes the place of the microphone, with its own pace setting.
    if (m_settings.audioFile)
        return std::make_unique<WavFileAudioInput>(*m_settings.audioFile, m_settings.audioFilePace);
    return std::make_unique<MicrophoneAudioInput>();
}

std::unique_ptr<SpeechRecognitionTask> PocketSphinxRecognizer::startRecognition(
    std::shared_ptr<SpeechAudioRequest> request, SpeechResultHandler onUpdate)
{
    // Each task shares ownership of the decoder, so it can outlive this recognizer. Before a
    // successful load the pointer is null and the task reports that through the handler.
    return std::make_unique<PocketSphinxRecognitionTask>(m_decoder, std::move(request), std::move(onUpdate));
}
