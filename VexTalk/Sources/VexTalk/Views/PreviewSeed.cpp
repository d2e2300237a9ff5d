/*
 * Decodes a fixture's JSON seed into plain values, and into closures that act on a view model
 * later. A view model entry's value is decoded while the seed is read and only its application
 * waits, so a bad value is reported before any view model exists. The small readers catch a
 * DecodingError on its way out and put their key in front of its path. Names are looked up in the
 * setter table, in ChatWindowState's meta object or in the list of seed fields, so a misspelt one
 * fails instead of being passed over.
 */
#include "Views/PreviewSeed.h"

#include "Models/AttachedFile.h"
#include "Models/ChatMessage.h"
#include "Models/ChatThread.h"
#include "Models/IndexingProgress.h"
#include "Models/PromptTemplate.h"
#include "Models/SavedQuery.h"
#include "Models/SearchFilters.h"
#include "Models/SearchHistoryEntry.h"
#include "Models/ToolCall.h"
#include "ViewModels/ChatViewModel.h"
#include "ViewModels/ChatWindowState.h"
#include "ViewModels/MessageListModel.h"

#include <QDir>
#include <QMetaProperty>
#include <QTimeZone>

#include <array>
#include <tuple>

namespace {

using Entry = PreviewSeed::ViewModelEntry;

// The path stays empty here because the readers around the call add it. A bad search mode gets
// "searchMode" from one readMember and "viewModel" from the next, which makes
// "viewModel.searchMode".
DecodingError badValue(const QString &detail)
{
    return DecodingError(DecodingError::Kind::dataCorrupted, {}, detail);
}

// The state a "viewModel" entry sets, each through the view model's own setter. Applied in this
// order: the folder and the conversation first, then what is shown over them.
struct ViewModelSetter {
    const char *name;
    // Throws for a bad value at once. The returned entry owns the decoded value, so it does not
    // need the JSON any more when it runs.
    Entry (*decode)(const Json &value);
};

// The size has to equal the number of entries: with too few, the rest would have null names and
// null functions, which decodeViewModel would use. A new entry's place matters too: "rowStates"
// stands after "listedMessages" so that the states are set on the rows that stay.
const std::array<ViewModelSetter, 16> kViewModelSetters{{
    {"activeFolderPath",
     [](const Json &value) -> Entry {
         // Only the "~" is cut, so "~/Projects/atlas" becomes the home path plus
         // "/Projects/atlas". The home is asked for when the entry runs, because PreviewSession
         // points HOME at its own folder after the seed is decoded.
         return [path = decodeString(value)](ChatViewModel &model) {
             // "~/" is the session's home, where the seed's folders are.
             model.setActiveFolderPath(path.startsWith(QStringLiteral("~/")) ? QDir::homePath() + path.mid(1) : path);
         };
     }},
    {"currentThreadId",
     [](const Json &value) -> Entry {
         return [id = decodeString(value)](ChatViewModel &model) { model.selectThread(id); };
     }},
    // Messages listed as given, with what the store does not keep (reasoning, durations,
    // images, tool calls), in place of the conversation's stored ones.
    {"listedMessages",
     [](const Json &value) -> Entry {
         // Runs after "currentThreadId" has selected its conversation, so the given list is the
         // one put in last.
         return [messages = decodeList(value, decodeChatMessage)](ChatViewModel &model) {
             model.messageModel()->reset(messages);
         };
     }},
    {"searchMode",
     [](const Json &value) -> Entry {
         const QString text = decodeString(value);
         const std::optional<SearchMode> mode = searchModeFromRawValue(text);
         // Checked before the closure is made, so the closure can hold a plain SearchMode and has
         // no failure of its own to report.
         if (!mode)
             throw badValue(QStringLiteral("\"%1\" is neither \"Chat\" nor \"Search\"").arg(text));
         return [mode = *mode](ChatViewModel &model) { model.setSearchMode(mode); };
     }},
    {"agentModeEnabled",
     [](const Json &value) -> Entry {
         return [on = decodeBool(value)](ChatViewModel &model) { model.setAgentModeEnabled(on); };
     }},
    {"ollamaAvailable",
     [](const Json &value) -> Entry {
         return [available = decodeBool(value)](ChatViewModel &model) { model.setOllamaAvailable(available); };
     }},
    {"inputText",
     [](const Json &value) -> Entry {
         return [text = decodeString(value)](ChatViewModel &model) { model.setInputText(text); };
     }},
    {"errorMessage",
     [](const Json &value) -> Entry {
         return [text = decodeString(value)](ChatViewModel &model) { model.setErrorMessage(text); };
     }},
    {"isLoading",
     [](const Json &value) -> Entry {
         return [loading = decodeBool(value)](ChatViewModel &model) { model.setIsLoading(loading); };
     }},
    {"generatingMessageId",
     [](const Json &value) -> Entry {
         return [id = decodeString(value)](ChatViewModel &model) { model.setGeneratingMessageId(id); };
     }},
    {"indexingProgress",
     [](const Json &value) -> Entry {
         return [progress = decodeIndexingProgress(value)](ChatViewModel &model) { model.setIndexingProgress(progress); };
     }},
    {"indexingPercentComplete",
     [](const Json &value) -> Entry {
         return [share = decodeDouble(value)](ChatViewModel &model) { model.setIndexingPercentComplete(share); };
     }},
    {"attachedFiles",
     [](const Json &value) -> Entry {
         return [files = decodeList(value, decodeAttachedFile)](ChatViewModel &model) { model.setAttachedFiles(files); };
     }},
    {"searchFilters",
     [](const Json &value) -> Entry {
         return [filters = decodeSearchFilters(value)](ChatViewModel &model) { model.setSearchFilters(filters); };
     }},
    // The view state of listed rows: {"message-id": {"isHovering": true, "editText": "..."}}.
    {"rowStates",
     [](const Json &value) -> Entry {
         requireObject(value);
         // One flat triple per state: {"m1": {"isHovering": true, "editText": "x"}} gives two,
         // both with the id "m1".
         QList<std::tuple<QString, QString, QVariant>> values;
         for (const auto &[id, state] : value.items()) {
             requireObject(state);
             for (const auto &[name, flag] : state.items()) {
                 const QString key = QString::fromStdString(name);
                 // These loops add no keys to the error's path, which therefore ends at
                 // "rowStates"; the message has to name the state itself.
                 if (!MessageListModel::rowStateNames().contains(key))
                     throw badValue(QStringLiteral("a row has no state \"%1\"").arg(key));
                 values.append({QString::fromStdString(id), key, variantFromJson(flag)});
             }
         }
         return [values](ChatViewModel &model) {
             for (const auto &[id, name, flag] : values)
                 model.messageModel()->setRowStateValue(id, name, flag);
         };
     }},
    {"pendingToolConfirmation",
     [](const Json &value) -> Entry {
         // The request waits for the sheet's answer; nobody awaits it here.
         return [call = decodeToolCall(value)](ChatViewModel &model) { (void)model.requestToolConfirmation(call); };
     }},
}};

// Runs `read` on the member `key` of `object` when present; errors name the key.
template<typename Read>
void readMember(const Json &object, const char *key, Read &&read)
{
    const auto it = object.find(key);
    // Null counts as absent, so the seed's field keeps its default value.
    if (it == object.end() || it->is_null())
        return;
    try {
        read(*it);
    } catch (const DecodingError &error) {
        // Rethrown with this key in front, so nested calls build the path from the innermost key
        // outwards.
        throw error.inside(QString::fromUtf8(key));
    }
}

// Every member of `object` in order; errors name the member.
template<typename Read>
void readEachMember(const Json &object, Read &&read)
{
    requireObject(object);
    for (const auto &[key, value] : object.items()) {
        const QString name = QString::fromStdString(key);
        try {
            read(name, value);
        } catch (const DecodingError &error) {
            throw error.inside(name);
        }
    }
}

QString decodeTimeZone(const Json &value)
{
    // The name is returned unchanged, not as a QTimeZone, because PreviewSession passes it on to
    // both the TZ variable and ICU.
    const QString name = decodeString(value);
    if (!QTimeZone(name.toUtf8()).isValid())
        throw badValue(QStringLiteral("\"%1\" is no time zone this system knows").arg(name));
    return name;
}

ChatRecords decodeDatabase(const Json &json)
{
    // Each list may be missing and then stays empty, so {} is a valid database without records.
    requireObject(json);
    ChatRecords records;
    readMember(json, "threads", [&](const Json &value) { records.threads = decodeList(value, decodeChatThread); });
    readMember(json, "messages", [&](const Json &value) { records.messages = decodeList(value, decodeChatMessage); });
    readMember(json, "prompts", [&](const Json &value) { records.prompts = decodeList(value, decodePromptTemplate); });
    readMember(json, "savedQueries", [&](const Json &value) { records.savedQueries = decodeList(value, decodeSavedQuery); });
    readMember(json, "searchHistory",
               [&](const Json &value) { records.searchHistory = decodeList(value, decodeSearchHistoryEntry); });
    return records;
}

PreviewSeed::Folder decodeFolder(const Json &json)
{
    requireObject(json);
    const QString path = field(json, "path", decodeString);
    // "~/Projects/atlas" gives "Projects" and "atlas". Empty parts are kept by the split, so "~/",
    // "~/a/" and "~/a//b" each have one and are refused below. A text shorter than the prefix
    // gives an empty part as well.
    const QStringList parts = path.mid(2).split(u'/');
    // PreviewSession appends the path to its temporary home, so a ".." part could lead out of that
    // folder.
    if (!path.startsWith(QStringLiteral("~/")) || parts.contains(QStringLiteral("..")) || parts.contains(QString()))
        throw DecodingError(DecodingError::Kind::dataCorrupted, {QStringLiteral("path")},
                            QStringLiteral("\"%1\" is not a folder below \"~/\"").arg(path));
    // Stored without "~/", as "Projects/atlas"; the session puts its home and a slash in front.
    return PreviewSeed::Folder{.path = path.mid(2), .indexed = optionalField(json, "indexed", decodeBool).value_or(false)};
}

void decodeViewModel(const Json &json, PreviewSeed &seed)
{
    seed.makesViewModel = true;
    // True asks for a view model with no entries, and false for none, the same as leaving the
    // field out.
    if (json.is_boolean()) {
        seed.makesViewModel = json.get<bool>();
        return;
    }
    // This pass only checks names. The loop below looks up just the names in the table, so without
    // this pass an unknown one would be dropped without a word.
    readEachMember(json, [](const QString &name, const Json &) {
        for (const ViewModelSetter &setter : kViewModelSetters) {
            if (name == QLatin1String(setter.name))
                return;
        }
        throw badValue(QStringLiteral("the view model has no state \"%1\" a seed can set").arg(name));
    });
    // Walks the table and not the JSON, so the order in the fixture has no effect: "errorMessage"
    // written before "currentThreadId" is still applied after it.
    for (const ViewModelSetter &setter : kViewModelSetters)
        readMember(json, setter.name, [&](const Json &value) { seed.viewModelEntries.push_back(setter.decode(value)); });
}

void decodeWindow(const Json &json, PreviewSeed &seed)
{
    // The static meta object lets the names be checked before any window state is made.
    const QMetaObject &state = ChatWindowState::staticMetaObject;
    readEachMember(json, [&](const QString &name, const Json &value) {
        const int index = state.indexOfProperty(name.toUtf8().constData());
        // PreviewSession sets these by name with setProperty, which would turn an unknown name
        // into a dynamic property without complaint. The type test also keeps out inherited
        // properties that are not flags, such as QObject's objectName.
        if (index < 0 || state.property(index).metaType().id() != QMetaType::Bool || !state.property(index).isWritable())
            throw badValue(QStringLiteral("the window has no flag \"%1\"").arg(name));
        seed.window.append({name, decodeBool(value)});
    });
}

} // namespace

// Reads the known fields one by one, and the first error ends the decoding, so a caller gets a
// complete seed or none. A field that is absent leaves the default from PreviewSeed.
PreviewSeed decodePreviewSeed(const Json &json)
{
    requireObject(json);
    PreviewSeed seed;
    readMember(json, "now", [&](const Json &value) { seed.now = decodeDate(value); });
    readMember(json, "timeZone", [&](const Json &value) { seed.timeZone = decodeTimeZone(value); });
    readMember(json, "defaults", [&](const Json &value) {
        readEachMember(value, [&](const QString &key, const Json &entry) {
            // Turned back into JSON text because decodeValue reads a value in the written form of
            // the defaults file. An empty result means that the form has no such value.
            std::optional<DefaultsValue> decoded = DefaultsStore::decodeValue(compactJson(entry));
            if (!decoded)
                throw badValue(QStringLiteral("not a value of the defaults file"));
            seed.defaults.emplace_back(key, std::move(*decoded));
        });
    });
    readMember(json, "secrets", [&](const Json &value) {
        readEachMember(value, [&](const QString &destination, const Json &key) { seed.secrets.insert(destination, decodeString(key)); });
    });
    readMember(json, "keyring", [&](const Json &value) { seed.keyring = decodeBool(value); });
    readMember(json, "folders", [&](const Json &value) { seed.folders = decodeList(value, decodeFolder); });
    readMember(json, "database", [&](const Json &value) {
        // Only false has a meaning of its own here. True goes on to decodeDatabase, which demands
        // an object.
        if (value.is_boolean() && !value.get<bool>())
            seed.databaseOpens = false;
        else
            seed.database = decodeDatabase(value);
    });
    readMember(json, "viewModel", [&](const Json &value) { decodeViewModel(value, seed); });
    readMember(json, "window", [&](const Json &value) { decodeWindow(value, seed); });
    // Has to be kept in step with the reads above: a new field that is missing from this list
    // would be read and then refused as unknown.
    readEachMember(json, [](const QString &name, const Json &) {
        static const QStringList known{QStringLiteral("now"),     QStringLiteral("timeZone"), QStringLiteral("defaults"),
                                       QStringLiteral("secrets"), QStringLiteral("keyring"), QStringLiteral("folders"), QStringLiteral("database"),
                                       QStringLiteral("viewModel"), QStringLiteral("window")};
        if (!known.contains(name))
            throw badValue(QStringLiteral("a seed has no field \"%1\"").arg(name));
    });
    return seed;
}
