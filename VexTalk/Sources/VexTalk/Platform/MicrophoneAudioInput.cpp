/*
 * Opens the default microphone and passes its raw bytes to a tap that feeds a speech request. The
 * request and buffer size outlive any one recording, while the source, its stream and the tap
 * exist from a successful start until stop. The tap needs both a source and a request, so
 * installing it and starting may happen in either order: whichever comes second builds it. Once
 * running, Qt's readyRead signal moves the data, and a device error ends the tap's audio.
 */
#include "Platform/MicrophoneAudioInput.h"

#include "Platform/Logger.h"
#include "Platform/SpeechAudioTap.h"
#include "Platform/SpeechError.h"

#include <QAudioSource>
#include <QMediaDevices>

namespace {

const Logger &microphoneAudioInputLogger()
{
    static const Logger instance(QStringLiteral("com.morlenco.vextalk.MicrophoneAudioInput"));
    return instance;
}

std::optional<PcmFormat> pcmFormat(const QAudioFormat &format)
{
    // The rate and channel count are copied unchecked here and judged by isValid below, so a
    // device reporting 0 channels gives an empty result.
    PcmFormat pcm{.sampleRate = format.sampleRate(), .channelCount = format.channelCount()};
    switch (format.sampleFormat()) {
    case QAudioFormat::UInt8: pcm.sampleFormat = PcmSampleFormat::UInt8; break;
    case QAudioFormat::Int16: pcm.sampleFormat = PcmSampleFormat::Int16; break;
    case QAudioFormat::Int32: pcm.sampleFormat = PcmSampleFormat::Int32; break;
    case QAudioFormat::Float: pcm.sampleFormat = PcmSampleFormat::Float32; break;
    // An unknown Qt sample format has no PCM counterpart, so the caller sees an empty optional and
    // start refuses the device.
    default: return std::nullopt;
    }
    if (!pcm.isValid())
        return std::nullopt;
    return pcm;
}

QString describe(QAudio::Error error)
{
    switch (error) {
    case QAudio::NoError: return QStringLiteral("no error");
    case QAudio::OpenError: return QStringLiteral("the device could not be opened");
    case QAudio::IOError: return QStringLiteral("reading from the device failed");
    case QAudio::UnderrunError: return QStringLiteral("the device ran out of audio");
    case QAudio::FatalError: return QStringLiteral("the device is no longer usable");
    }
    return QStringLiteral("unknown error");
}

} // namespace

// Defined here, where QAudioSource and SpeechAudioTap are complete types, because the header only
// forward-declares them for its unique_ptr members.
MicrophoneAudioInput::MicrophoneAudioInput() = default;

MicrophoneAudioInput::~MicrophoneAudioInput()
{
    stop();
}

void MicrophoneAudioInput::connectTap()
{
    // The old tap goes first, so a missing source or request leaves no tap at all. start,
    // installTap and removeTap all end here.
    m_tap.reset();
    if (!m_source || !m_request)
        return;
    // The format was checked when the source was made.
    m_tap = std::make_unique<SpeechAudioTap>(*pcmFormat(m_source->format()), m_framesPerBuffer, m_request);
}

void MicrophoneAudioInput::installTap(int framesPerBuffer, std::shared_ptr<SpeechAudioRequest> request)
{
    m_framesPerBuffer = framesPerBuffer;
    m_request = std::move(request);
    connectTap();
}

void MicrophoneAudioInput::removeTap()
{
    // Dropping the request removes the tap but leaves the source recording. readAvailable keeps
    // draining the stream and discards the bytes.
    m_request.reset();
    connectTap();
}

void MicrophoneAudioInput::start()
{
    // A restart begins from the stopped state. stop keeps the request and buffer size, so
    // connectTap can build a new tap for the new format.
    stop();
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        throw SpeechError(QStringLiteral("No audio input device is available"));
    QAudioFormat format;
    format.setSampleRate(16000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format))
        format = device.preferredFormat();
    // This check is what lets connectTap dereference the optional without testing it.
    if (!pcmFormat(format))
        throw SpeechError(QStringLiteral("The audio input \"%1\" offers no usable format").arg(device.description()));
    // The source stays local until it is known to run. When starting throws, it is destroyed here
    // and the object remains stopped.
    auto source = std::make_unique<QAudioSource>(device, format);
    QIODevice *stream = source->start();
    if (!stream || source->error() != QAudio::NoError)
        throw SpeechError(QStringLiteral("The audio input \"%1\" did not start: %2")
                              .arg(device.description(), describe(source->error())));
    m_source = std::move(source);
    m_device = stream;
    connect(m_device, &QIODevice::readyRead, this, &MicrophoneAudioInput::readAvailable);
    connect(m_source.get(), &QAudioSource::stateChanged, this, &MicrophoneAudioInput::sourceStateChanged);
    connectTap();
    microphoneAudioInputLogger().debug(QStringLiteral("Recording from \"%1\" at %2 Hz, %3 channels")
                       .arg(device.description())
                       .arg(format.sampleRate())
                       .arg(format.channelCount()));
}

void MicrophoneAudioInput::stop()
{
    if (!m_source)
        return;
    // Both signals are cut before the source stops, so the state change caused by stopping does
    // not reach sourceStateChanged. The stream belongs to the source and must be disconnected
    // before the source is destroyed.
    m_source->disconnect(this);
    m_device->disconnect(this);
    m_source->stop();
    m_source.reset();
    m_device = nullptr;
    m_tap.reset();
}

void MicrophoneAudioInput::readAvailable()
{
    const QByteArray bytes = m_device->readAll();
    if (m_tap)
        m_tap->write(bytes);
}

void MicrophoneAudioInput::sourceStateChanged()
{
    // An underrun only means that no audio was ready for a moment.
    if (m_source->error() == QAudio::NoError || m_source->error() == QAudio::UnderrunError)
        return;
    microphoneAudioInputLogger().warning(QStringLiteral("The audio input stopped: %1").arg(describe(m_source->error())));
    if (m_tap)
        m_tap->finish();
    // Without a tap, bytes that still arrive are dropped. The source itself stays until stop or
    // the next start.
    m_tap.reset();
}
