/*
 * Builds the surroundings of one preview in a temporary home and puts the process's environment
 * and ICU zone back at the end. The constructor's order matters: the environment is changed before
 * the stores are made, the stores are filled before the view model is built over them, and the
 * seed's entries run on the finished model. The destructor releases the objects from the last user
 * down to the stores, then restores what the whole process shares.
 */
#include "Views/PreviewSession.h"

#include "Platform/DesktopServices.h"
#include "Platform/MemorySecretStore.h"
#include "Services/AISettings.h"
#include "Utilities/Clock.h"
#include "Utilities/VexTalkError.h"
#include "ViewModels/ChatViewModel.h"
#include "ViewModels/ChatWindowState.h"

#include <QDir>
#include <QFile>

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <ctime>

namespace {

const QString kKeyAccount = QString::fromLatin1(AISettings::kKeyAccount);

// All keys go under one account and are told apart by the destination, which is stored in the
// first item attribute.
void addKeys(MemorySecretStore &store, const QMap<QString, QString> &keys)
{
    for (auto it = keys.begin(); it != keys.end(); ++it)
        store.addItem(kKeyAccount, {{QString::fromLatin1(SecretStore::kItemAttributes[0]), it.key()}}, it.value());
}

// The keys of the process's provider settings, when a preview made them.
MemorySecretStore &sharedPreviewKeys()
{
    static MemorySecretStore *store = new MemorySecretStore;  // lives as long as the process
    return *store;
}

// `defaults` with "${fakeServer}" in their texts replaced by the preview server's address.
std::vector<std::pair<QString, DefaultsValue>> withServerAddress(std::vector<std::pair<QString, DefaultsValue>> defaults)
{
    const QByteArray address = qgetenv(kPreviewServerVariable);
    // An unset and an empty variable are treated alike, and the placeholder stays in the text.
    if (address.isEmpty())
        return defaults;
    for (auto &[key, value] : defaults) {
        if (auto *text = std::get_if<QString>(&value))
            text->replace(QStringLiteral("${fakeServer}"), QString::fromUtf8(address));
    }
    return defaults;
}

QByteArray icuDefaultZone()
{
    // createDefault returns a new object that the caller owns, hence the unique_ptr.
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    icu::UnicodeString id;
    zone->getID(id);
    std::string utf8;
    id.toUTF8String(utf8);
    return QByteArray::fromStdString(utf8);
}

void setIcuDefaultZone(const QByteArray &id)
{
    // adoptDefault takes ownership of the new zone, so it must not be deleted here.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id.toStdString())));
}

} // namespace

PreviewSession::PreviewSession(const PreviewSeed &seed, QObject *parent)
    : QObject(parent), m_home(QDir::tempPath() + QStringLiteral("/vextalk-preview-XXXXXX"))
{
    if (!m_home.isValid())
        throw VexTalkError(QStringLiteral("Cannot make a folder for the preview: %1").arg(m_home.errorString()));
    const QByteArray home = QFile::encodeName(m_home.path());
    // "data" is made in every case; when the chat store must not open, the step below removes it
    // and puts a file of that name there.
    for (const char *sub : {"config/com.morlenco.vextalk", "data", "cache"})
        QDir(m_home.path()).mkpath(QString::fromLatin1(sub));
    // A file where the store's folder would be keeps the chat store from opening.
    if (!seed.databaseOpens && (!QDir(m_home.path()).rmdir(QStringLiteral("data"))
                                || !QFile(m_home.path() + QStringLiteral("/data")).open(QIODevice::WriteOnly)))
        throw VexTalkError(QStringLiteral("Cannot put a file in place of the preview's data folder"));
    setEnvironment("HOME", home);
    setEnvironment("XDG_CONFIG_HOME", home + "/config");
    setEnvironment("XDG_DATA_HOME", home + "/data");
    setEnvironment("XDG_CACHE_HOME", home + "/cache");
    for (const PreviewSeed::Folder &folder : seed.folders) {
        const QDir made(m_home.path() + u'/' + folder.path);
        if (!made.mkpath(QStringLiteral(".")))
            throw VexTalkError(QStringLiteral("Cannot make the preview's folder %1").arg(made.path()));
        if (folder.indexed)
            made.mkpath(QStringLiteral(".vexdig.db"));
    }

    if (seed.now)
        m_clock = std::make_unique<ManualClock>(*seed.now);
    if (seed.timeZone) {
        // The C library takes up a changed TZ through tzset, while ICU keeps a default zone of its
        // own, so both have to be told.
        setEnvironment("TZ", seed.timeZone->toUtf8());
        ::tzset();
        m_savedIcuZone = icuDefaultZone();
        setIcuDefaultZone(seed.timeZone->toUtf8());
    }

    m_defaults = std::make_unique<DefaultsStore>(m_home.path() + QStringLiteral("/config/com.morlenco.vextalk/defaults.json"));
    // Written before AISettings is made over this store below.
    m_defaults->setValues(withServerAddress(seed.defaults));
    const MemorySecretStore::Mode keyring = seed.keyring ? MemorySecretStore::Mode::Working : MemorySecretStore::Mode::Unavailable;
    m_secrets = std::make_unique<MemorySecretStore>();
    addKeys(*m_secrets, seed.secrets);
    // Set after the keys are added, since calls fail while the store is unavailable.
    m_secrets->mode = keyring;
    // The shared settings can outlive this session, so they get the process-long store and not
    // m_secrets. It is filled only when they accept it.
    if (AISettings::setSharedSecretStore(sharedPreviewKeys())) {
        addKeys(sharedPreviewKeys(), seed.secrets);
        sharedPreviewKeys().mode = keyring;
    }
    m_settings = std::make_unique<AISettings>(*m_defaults, *m_secrets);
    m_database = std::make_unique<ChatDatabase>();
    // A store that cannot be opened has nowhere to put records, so the seed's are left out.
    if (seed.databaseOpens)
        m_database->insertRecords(seed.database);

    if (seed.makesViewModel) {
        m_viewModel = std::make_unique<ChatViewModel>(ChatServices{}, *m_database, *m_defaults, *m_settings,
                                                      QtFileDialogs::shared(), ChatViewModel::Timings{});
        // The records are already in the database, so an entry that selects a conversation can
        // refer to a seeded one.
        for (const PreviewSeed::ViewModelEntry &entry : seed.viewModelEntries)
            entry(*m_viewModel);
    }
    m_windowState = std::make_unique<ChatWindowState>();
    for (const auto &[flag, value] : seed.window)
        m_windowState->setProperty(flag.toUtf8().constData(), value);
}

PreviewSession::~PreviewSession()
{
    // Reset by hand because members would otherwise be destroyed only after this body, when the
    // environment has already been put back. Each object goes before those it was built on. The
    // temporary home goes last, as the first member declared.
    m_windowState.reset();
    m_viewModel.reset();
    m_database.reset();
    m_settings.reset();
    m_secrets.reset();
    m_defaults.reset();
    if (m_savedIcuZone)
        setIcuDefaultZone(*m_savedIcuZone);
    m_clock.reset();
    // Backwards, so that a variable set twice ends with its oldest value: saved as A and then B,
    // it is set to B first and to A last. One that did not exist before is removed, not left
    // empty.
    for (auto it = m_savedEnvironment.rbegin(); it != m_savedEnvironment.rend(); ++it) {
        if (it->value)
            ::setenv(it->name.constData(), it->value->constData(), 1);
        else
            ::unsetenv(it->name.constData());
    }
    ::tzset();
}

void PreviewSession::setEnvironment(const char *name, const QByteArray &value)
{
    const char *previous = std::getenv(name);
    // The old value is copied before setenv runs, because the pointer from getenv may not stay
    // valid after it.
    m_savedEnvironment.append({name, previous ? std::optional<QByteArray>(previous) : std::nullopt});
    ::setenv(name, value.constData(), 1);
}
