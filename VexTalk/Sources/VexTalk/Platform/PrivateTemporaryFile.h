// A file of its own in the private temporary folder (`Paths::privateTemporaryFolder`, 0700):
// created exclusively with mode 0600 under a random name, removed when the object goes.
//
//   QString error;
//   auto file = PrivateTemporaryFile::create(u"pasted-image-"_s, u".png"_s, png, &error);
//   if (!file) log.error(error);
//   use(file->path());   // gone when `file` is destroyed
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class PrivateTemporaryFile {
public:
    // Writes `bytes` to a new file "<prefix><UUID><suffix>"; nothing, with `error` naming the
    // path and the system's reason, when it cannot be created or written (no file is left).
    [[nodiscard]] static std::optional<PrivateTemporaryFile> create(const QString &prefix, const QString &suffix,
                                                                    const QByteArray &bytes, QString *error);
    // Removes the files named "<prefix>*<suffix>" in the folder: those of a run that ended
    // before it could remove them.
    static void removeLeftovers(const QString &prefix, const QString &suffix);

    PrivateTemporaryFile(PrivateTemporaryFile &&other) noexcept;
    PrivateTemporaryFile &operator=(PrivateTemporaryFile &&other) noexcept;
    PrivateTemporaryFile(const PrivateTemporaryFile &) = delete;
    PrivateTemporaryFile &operator=(const PrivateTemporaryFile &) = delete;
    ~PrivateTemporaryFile();

    [[nodiscard]] const QString &path() const { return m_path; }

private:
    explicit PrivateTemporaryFile(QString path) : m_path(std::move(path)) {}
    void remove();

    QString m_path;
};
