// The stand-in file manager as a program of its own, for tests whose process cannot answer the
// bus while they wait: serves org.freedesktop.FileManager1 and appends the URIs of every
// ShowItems call, one a line, to the file its argument names; prints "ready" once it serves.
// Runs until it is stopped.
//
//   vextalk_fake_file_manager /tmp/shown.txt
#include "fakes/FakeFileManager.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s RECORD-FILE\n", argv[0]);
        return 2;
    }
    const QString record = QString::fromLocal8Bit(argv[1]);
    FakeFileManager manager;
    if (!manager.isRegistered()) {
        std::fprintf(stderr, "cannot serve org.freedesktop.FileManager1\n");
        return 1;
    }
    QObject::connect(&manager, &FakeFileManager::itemsShown, [&record](const QStringList &uris) {
        QFile file(record);
        if (!file.open(QIODevice::Append | QIODevice::Text))
            return;
        for (const QString &uri : uris)
            file.write(uri.toUtf8() + '\n');
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
