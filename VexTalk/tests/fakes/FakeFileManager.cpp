// A stand-in file manager on the session bus, for the desktop tests: serves
// org.freedesktop.FileManager1 and appends the URIs of every ShowItems call, one a line, to the
// file its argument names; prints "ready" once it serves. Runs until it is stopped.
//
//   vextalk_fake_file_manager /tmp/shown.txt
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QFile>
#include <QObject>
#include <QStringList>

#include <cstdio>

namespace {

class FileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    explicit FileManager(QString record) : m_record(std::move(record)) {}

public slots:
    Q_SCRIPTABLE void ShowItems(const QStringList &uris, const QString &)
    {
        QFile file(m_record);
        if (!file.open(QIODevice::Append | QIODevice::Text))
            return;
        for (const QString &uri : uris)
            file.write(uri.toUtf8() + '\n');
    }

private:
    QString m_record;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s RECORD-FILE\n", argv[0]);
        return 2;
    }
    FileManager manager(QString::fromLocal8Bit(argv[1]));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager, QDBusConnection::ExportScriptableSlots)
        || !bus.registerService(QStringLiteral("org.freedesktop.FileManager1"))) {
        std::fprintf(stderr, "cannot serve org.freedesktop.FileManager1: %s\n",
                     bus.lastError().message().toLocal8Bit().constData());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

#include "FakeFileManager.moc"
