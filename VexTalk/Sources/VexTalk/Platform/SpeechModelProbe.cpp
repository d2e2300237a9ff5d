// vextalk-speech-probe ACOUSTIC-MODEL LANGUAGE-MODEL DICTIONARY: loads the speech model the way
// the app does and exits 0 when it loads, 1 (with the reason on standard error) when it does
// not. The app runs it before loading a model itself, because pocketsphinx ends the process
// (exit or crash) on some broken model files.
#include "Platform/PocketSphinxDecoder.h"
#include "Platform/SpeechError.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4) {
        std::fputs("usage: vextalk-speech-probe ACOUSTIC-MODEL LANGUAGE-MODEL DICTIONARY\n", stderr);
        return 2;
    }
    try {
        const PocketSphinxDecoder decoder({arguments[1], arguments[2], arguments[3]});
    } catch (const SpeechError &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
