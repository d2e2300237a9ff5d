/*
 * Makes WAV files of spoken text or silence with the command-line tools espeak-ng and sox, and
 * reads samples back. Both writers go through runTool, which waits for the tool and returns false
 * if it fails, and both produce 16 kHz mono with 16 bits. readWavSamples returns an empty list for
 * a file it cannot use.
 */
#include "SpeechFixtures.h"

#include "Platform/SpeechError.h"
#include "Platform/WavFile.h"

#include <QFile>
#include <QProcess>

#include <cstdio>
#include <cstring>

namespace {

bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // waitForFinished is also false when the tool could not be started, so a missing tool ends
    // here too.
    if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(5'000);
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        return false;
    }
    return true;
}

} // namespace

bool writeSpokenWav(const QString &text, const QString &path, double silenceSeconds)
{
    const QString spoken = path + QStringLiteral(".espeak.wav");
    // sox runs only if espeak-ng succeeded. Its -D turns dithering off, which would add random
    // noise, and "pad 0 1.5" adds 1.5 s of silence at the end and none in front.
    const bool written = runTool(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("en-us"),
                                                               QStringLiteral("-w"), spoken, text})
        && runTool(QStringLiteral("sox"), {spoken, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
                                           QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-D"), path,
                                           QStringLiteral("pad"), QStringLiteral("0"), QString::number(silenceSeconds)});
    QFile::remove(spoken);
    return written;
}

bool writeSilentWav(const QString &path, double seconds)
{
    // The null input -n has no end of its own; trim sets the length.
    return runTool(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("16000"),
                                           QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                                           QStringLiteral("16"), path, QStringLiteral("trim"), QStringLiteral("0"),
                                           QString::number(seconds)});
}

std::vector<qint16> readWavSamples(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    try {
        const WavFileLayout layout = readWavFileLayout(file);
        if (layout.format.sampleFormat != PcmSampleFormat::Int16 || !file.seek(layout.dataOffset))
            return {};
        const QByteArray bytes = file.read(layout.dataSize);
        // Sized by the bytes really read; an odd last byte is dropped, so 5 bytes give 2 samples.
        std::vector<qint16> samples(std::size_t(bytes.size()) / 2);
        std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
        return samples;
    } catch (const SpeechError &) {
        return {};
    }
}
