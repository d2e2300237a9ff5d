// Prints the API key that a fresh start of the app sees for the stored destination.
#include "Services/AISettings.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::printf("%s", qPrintable(AISettings::shared().apiKey()));
    return 0;
}
