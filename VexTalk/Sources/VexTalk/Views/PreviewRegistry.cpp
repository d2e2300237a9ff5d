/*
 * Holds the fixed table of views that can be rendered with fixture data, and turns a fixture's
 * JSON into the values such a view starts from. The two lookups walk that table in order and hand
 * back a copy of the first entry that matches. A fixture path taken from an entry goes to
 * readFixture, which loads the bytes and passes them to parseFixture; fixtureProperties starts
 * from bytes already in memory and takes the same parser. Failures come back as an empty optional
 * with a message in the caller's string, and each outer step adds what it knows to that message.
 * Apart from the table, which does not change once built, no state is kept between calls.
 */
#include "Views/PreviewRegistry.h"

#include <QFile>

namespace PreviewRegistry {

// The table is made on the first call and the same list is returned on each later one, so the
// reference can be held without owning it. The language makes the first call set up the list once
// even when several threads arrive together. The order of the entries is the order seen by a
// caller that walks the list, and it also decides which entry findByFile picks.
const QList<PreviewView> &views()
{
    // Each entry is filled by position: name, QML file, default fixture, size, other fixtures. An
    // entry that stops after the size, such as HeaderView, has an empty list of other fixtures.
    // Names must stay unique, since find stops at the first match and a second entry of the same
    // name could not be reached by it. QML files may repeat: a view that needs another size or
    // another set of fixtures gets a second entry under a new name, as ChatWindowView at 1200 by
    // 760 and ChatWindowViewMinimum at 1000 by 600 do.
    static const QList<PreviewView> all{
        {QStringLiteral("ThemeGallery"), QStringLiteral("Views/ThemeGallery.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ThemeGallery.json"), QSize(960, 900)},
        {QStringLiteral("OCRTextField"), QStringLiteral("Views/Previews/OCRTextFieldPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/OCRTextField-empty.json"), QSize(560, 52),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/OCRTextField-pasted.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/OCRTextField-disabled.json")}},
        {QStringLiteral("ToolConfirmationSheet"), QStringLiteral("Views/ToolConfirmationSheet.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ToolConfirmationSheet-read.json"), QSize(640, 620),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ToolConfirmationSheet-delete.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ToolConfirmationSheet-shell.json")}},
        {QStringLiteral("IndexingProgressView"), QStringLiteral("Views/Previews/IndexingProgressViewPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/IndexingProgressView-fileDiscovery.json"), QSize(760, 174),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/IndexingProgressView-imageOCR.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/IndexingProgressView-embeddingGeneration.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/IndexingProgressView-chunksOnly.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/IndexingProgressView-vectorStorage.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/IndexingProgressView-complete.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/IndexingProgressView-cancelled.json")}},
        {QStringLiteral("EmptyStateView"), QStringLiteral("Views/Previews/EmptyStateViewPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/EmptyStateView-unindexed.json"), QSize(760, 460),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/EmptyStateView-unindexedLoading.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/EmptyStateView-indexedChat.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/EmptyStateView-indexedAgent.json")}},
        {QStringLiteral("DropOverlayView"), QStringLiteral("Views/Previews/DropOverlayViewPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/DropOverlayView-shown.json"), QSize(720, 520)},
        {QStringLiteral("MessageRow"), QStringLiteral("Views/Previews/MessageRowPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/MessageRow-user.json"), QSize(720, 620),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/MessageRow-markdown.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/MessageRow-dots.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/MessageRow-live-thinking.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/MessageRow-completed-open.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/MessageRow-completed-closed.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/MessageRow-editing.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/MessageRow-thumbnails.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/MessageRow-actions.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/MessageRow-long-word.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/MessageRow-file-buttons.json")}},
        {QStringLiteral("TypingIndicatorView"), QStringLiteral("Views/Previews/TypingIndicatorViewPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/TypingIndicatorView.json"), QSize(520, 130)},
        {QStringLiteral("FileChip"), QStringLiteral("Views/Previews/FileChipPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/FileChip-two.json"), QSize(420, 48),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/FileChip-long-names.json")}},
        {QStringLiteral("ToolbarButton"), QStringLiteral("Views/Previews/ToolbarButtonPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ToolbarButton-composer.json"), QSize(160, 44)},
        {QStringLiteral("ChatWindowView"), QStringLiteral("Views/ChatWindowView.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-conversation.json"), QSize(1200, 760),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-empty.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-sidebar-hidden.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-error.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-error-long.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-tool-sheet.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-filters.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-search.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-unindexed-long-path.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-long.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-generating.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-drop-conversation.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-drop-empty.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-filters-sheet.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-saved-sheet.json")}},
        // The window at its minimum size, with the widest header.
        {QStringLiteral("ChatWindowViewMinimum"), QStringLiteral("Views/ChatWindowView.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-conversation.json"), QSize(1000, 600),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-unindexed-long-path.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-error-long.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-tool-sheet.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-indexing.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-unindexed-empty.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-first-run.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-long.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-generating.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-agent-generating.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-drop-conversation.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-markdown.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-rows.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-prompts.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-results.json")}},
        {QStringLiteral("ChatWindowExportMenu"), QStringLiteral("Views/Previews/ChatWindowExportMenuPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-conversation.json"), QSize(1200, 760),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ChatWindowView-empty.json")}},
        {QStringLiteral("UpdateDialog"), QStringLiteral("Views/Previews/UpdateDialogPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/UpdateDialog-available.json"), QSize(460, 170),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/UpdateDialog-checking.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/UpdateDialog-downloading.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/UpdateDialog-verified.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/UpdateDialog-up-to-date.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/UpdateDialog-failed-long.json")}},
        {QStringLiteral("HeaderView"), QStringLiteral("Views/HeaderView.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/HeaderView.json"), QSize(900, 40)},
        {QStringLiteral("MarkdownContentView"), QStringLiteral("Views/Previews/MarkdownContentViewPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/MarkdownContentView-answer.json"), QSize(720, 740),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/MarkdownContentView-code.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/MarkdownContentView-long-line.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/MarkdownContentView-streaming.json")}},
        {QStringLiteral("CodeBlockView"), QStringLiteral("Views/Previews/CodeBlockViewPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/CodeBlockView-copied.json"), QSize(520, 260)},
        {QStringLiteral("MessageListView"), QStringLiteral("Views/Previews/MessageListViewPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/MessageListView.json"), QSize(760, 480),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/MessageListView-long.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/MessageListView-typing.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/MessageListView-streaming.json")}},
        {QStringLiteral("InputAreaView"), QStringLiteral("Views/Previews/InputAreaViewPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/InputAreaView.json"), QSize(760, 184),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/InputAreaView-empty.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/InputAreaView-spaces.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/InputAreaView-unindexed.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/InputAreaView-searching.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/InputAreaView-attachments.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/InputAreaView-agent.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/InputAreaView-search.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/InputAreaView-recording.json")}},
        // The composer with its chip row above the field.
        {QStringLiteral("InputAreaViewChips"), QStringLiteral("Views/Previews/InputAreaViewPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/InputAreaView-two-chips.json"), QSize(760, 210),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/InputAreaView-six-chips.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/InputAreaView-five-attachments.json")}},
        {QStringLiteral("Sidebar"), QStringLiteral("Views/Sidebar.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/Sidebar-list.json"), QSize(260, 980),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/Sidebar-empty.json")}},
        // The sidebar with a row in rename, the "Work" chip and a search without matches.
        {QStringLiteral("SidebarStates"), QStringLiteral("Views/Previews/SidebarPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/Sidebar-full.json"), QSize(260, 980),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/Sidebar-work.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/Sidebar-no-results.json")}},
        // The sidebar's context menu and its delete confirmation over a wider window.
        {QStringLiteral("SidebarPopups"), QStringLiteral("Views/Previews/SidebarPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/Sidebar-context-menu.json"), QSize(720, 600),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/Sidebar-delete.json")}},
        // The settings sheet at its own size, and whole (its agent section).
        {QStringLiteral("SettingsSheet"), QStringLiteral("Views/SettingsSheet.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/SettingsSheet-ollama.json"), QSize(450, 900),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/SettingsSheet-ollama-error.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/SettingsSheet-ollama-loading.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/SettingsSheet-openai.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/SettingsSheet-openrouter-shown.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/SettingsSheet-openrouter-warning.json")}},
        {QStringLiteral("SettingsSheetWhole"), QStringLiteral("Views/SettingsSheet.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/SettingsSheet-agent-remote.json"), QSize(450, 1250),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/SettingsSheet-ollama.json")}},
        {QStringLiteral("ModelPicker"), QStringLiteral("Views/Previews/ModelPickerPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ModelPicker-ollama.json"), QSize(320, 400),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ModelPicker-ollama-empty.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ModelPicker-openai.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ModelPicker-openrouter.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ModelPicker-openrouter-claude.json")}},
        {QStringLiteral("ShortcutRecorder"), QStringLiteral("Views/ShortcutRecorder.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ShortcutRecorder-empty.json"), QSize(418, 44),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ShortcutRecorder-set.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ShortcutRecorder-long.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ShortcutRecorder-keypad.json")}},
        {QStringLiteral("ShortcutRecorderStates"), QStringLiteral("Views/Previews/ShortcutRecorderPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ShortcutRecorder-recording.json"), QSize(450, 96),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ShortcutRecorder-error.json")}},
        {QStringLiteral("OllamaModelPicker"), QStringLiteral("Views/Previews/OllamaModelPickerPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/OllamaModelPicker-list.json"), QSize(420, 110),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/OllamaModelPicker-loading.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/OllamaModelPicker-empty.json")}},
        {QStringLiteral("PastableTextField"), QStringLiteral("Views/Previews/PastableTextFieldPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/PastableTextField-masked.json"), QSize(420, 68),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/PastableTextField-plain.json")}},
        // The first-run wizard's pages; its provider page for each provider, the key shown and
        // the keyring missing.
        {QStringLiteral("OnboardingWindow"), QStringLiteral("Onboarding/OnboardingWindow.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/OnboardingWindow-welcome.json"), QSize(640, 520),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/OnboardingWindow-features.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/OnboardingWindow-provider-ollama.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/OnboardingWindow-provider-openai.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/OnboardingWindow-provider-openrouter-shown.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/OnboardingWindow-provider-warning.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/OnboardingWindow-completion.json")}},
        {QStringLiteral("PreferencesView"), QStringLiteral("Views/PreferencesView.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/PreferencesView.json"), QSize(600, 400)},
        // The prompt library: the grid, a chip, the three empty states and the new-prompt form
        // (empty, filled, after a failed save); then whole, every card on screen.
        {QStringLiteral("PromptsLibrary"), QStringLiteral("Views/Previews/PromptsLibraryPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/PromptsLibrary-all.json"), QSize(800, 600),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/PromptsLibrary-coding.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/PromptsLibrary-no-favorites.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/PromptsLibrary-no-match.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/PromptsLibrary-empty-category.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/PromptsLibrary-new-empty.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/PromptsLibrary-new-filled.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/PromptsLibrary-new-failure.json")}},
        {QStringLiteral("PromptsLibraryWhole"), QStringLiteral("Views/PromptsLibrary.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/PromptsLibrary-all.json"), QSize(800, 1950)},
        // An assistant message's search results and tool calls, and the result card.
        {QStringLiteral("ResultSections"), QStringLiteral("Views/Previews/ResultSectionsPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ResultSections-five.json"), QSize(760, 1040),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ResultSections-all-top.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ResultSections-one.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ResultSections-tool-calls.json")}},
        {QStringLiteral("SearchResultsSection"), QStringLiteral("Views/SearchResultsSection.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ResultSections-five.json"), QSize(760, 1040)},
        {QStringLiteral("ToolCallsSection"), QStringLiteral("Views/ToolCallsSection.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/ResultSections-tool-calls.json"), QSize(760, 260)},
        {QStringLiteral("CompactToolExecutionView"), QStringLiteral("Views/CompactToolExecutionView.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/CompactToolExecutionView.json"), QSize(480, 32)},
        {QStringLiteral("FileButtonsView"), QStringLiteral("Views/FileButtonsView.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/FileButtonsView.json"), QSize(420, 140)},
        {QStringLiteral("SearchResultCard"), QStringLiteral("Views/SearchResultCard.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/SearchResultCard-no-line.json"), QSize(640, 200)},
        {QStringLiteral("SearchResultCardStates"), QStringLiteral("Views/Previews/SearchResultCardPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/SearchResultCard-hovered.json"), QSize(640, 250),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/SearchResultCard-no-line.json")}},
        {QStringLiteral("SearchResultCardExpanded"), QStringLiteral("Views/Previews/SearchResultCardPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/SearchResultCard-expanded.json"), QSize(640, 800)},
        // The filter sheet empty and filled, and with its date popup open.
        {QStringLiteral("AdvancedSearchSheet"), QStringLiteral("Views/AdvancedSearchSheet.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/AdvancedSearchSheet-empty.json"), QSize(450, 500),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/AdvancedSearchSheet-filled.json")}},
        {QStringLiteral("AdvancedSearchSheetDatePopup"), QStringLiteral("Views/Previews/AdvancedSearchSheetPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/AdvancedSearchSheet-date-popup.json"), QSize(450, 500)},
        // The saved searches sheet on both tabs and both empty, and its save dialog.
        {QStringLiteral("SavedQueriesSheet"), QStringLiteral("Views/SavedQueriesSheet.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/SavedQueriesSheet-saved.json"), QSize(400, 500),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/SavedQueriesSheet-history.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/SavedQueriesSheet-empty.json"),
          QStringLiteral(":/qt/qml/VexTalk/Views/Previews/SavedQueriesSheet-history-empty.json")}},
        {QStringLiteral("SavedQueriesSheetDialog"), QStringLiteral("Views/Previews/SavedQueriesSheetPreview.qml"),
         QStringLiteral(":/qt/qml/VexTalk/Views/Previews/SavedQueriesSheet-save-dialog.json"), QSize(400, 500),
         {QStringLiteral(":/qt/qml/VexTalk/Views/Previews/SavedQueriesSheet-save-failure.json")}},
    };
    // Fixture paths in the table begin with ":/", the form in which QFile opens a resource, while
    // kModuleUrl begins with "qrc:/", the form a URL needs; the two cannot be swapped. One fixture
    // may serve several entries: ChatWindowView-conversation.json is the default of
    // ChatWindowView, ChatWindowViewMinimum and ChatWindowExportMenu, so an edit to it changes all
    // three.
    return all;
}

// Looks up an entry by its registered name, which need not be the name of its QML file:
// "SidebarPopups" leads to Views/Previews/SidebarPreview.qml. An unknown or empty name gives an
// empty optional, so the caller has to test the result before using it.
std::optional<PreviewView> find(const QString &name)
{
    // A plain walk is enough for a table of a few dozen entries, and it needs no index that would
    // have to be kept in step with the list.
    for (const PreviewView &view : views()) {
        // The comparison is exact and respects case, so "themegallery" does not find
        // "ThemeGallery". The match is returned as a copy; changing it leaves the table as it was.
        if (view.name == name)
            return view;
    }
    // Reached only after the whole table was compared. No message is set here, unlike in the
    // fixture functions, so a caller that reports an unknown name has to word that itself.
    return std::nullopt;
}

// Looks up an entry by its QML file, written as in the table: relative to the module folder, with
// neither the "qrc:" prefix nor a leading slash. Several entries can share a file, and then the
// earliest in the table wins: "Views/SettingsSheet.qml" gives SettingsSheet at 450 by 900, not
// SettingsSheetWhole at 450 by 1250. Moving entries around can therefore change the size and
// fixtures a caller gets.
std::optional<PreviewView> findByFile(const QString &qmlFile)
{
    // The walk must keep the table's order, because that order is what settles a file registered
    // more than once; a lookup keyed by file would need the same rule of keeping the first.
    for (const PreviewView &view : views()) {
        // The file compared is the one the entry loads, which for many views is a wrapper under
        // Views/Previews. "Views/Previews/MessageRowPreview.qml" finds the MessageRow entry, while
        // "Views/MessageRow.qml" finds nothing.
        if (view.qmlFile == qmlFile)
            return view;
    }
    // An empty result means only that no entry loads this file directly; the view in it may still
    // be registered through a wrapper.
    return std::nullopt;
}

// Works in three steps, each of which can end the call: the text must be a JSON object, then
// "properties" is converted, then "seed" is decoded. The first failure is the one reported, so a
// fixture wrong in both parts names only "properties". `error` must point to a string, as it is
// written without a test for null; on success it is left untouched, so the returned optional, not
// the string, tells whether the call worked.
std::optional<PreviewFixture> parseFixture(const QByteArray &json, QString *error)
{
    // Declared outside the try block so that it outlives a failed parse. When parseJson throws,
    // the assignment does not happen and the document keeps its default value, which the check for
    // an object below then turns away.
    Json document;
    // Only DecodingError is caught, and its detail is dropped on purpose of the shared message
    // below; an exception of another type would leave the function.
    try {
        document = parseJson(json);
    } catch (const DecodingError &) {
    }
    // One check covers two cases: text that did not parse, such as "{", and text that parsed to
    // something else, such as "[1, 2]". Both give the same message. It also has to come before the
    // lookups, which expect an object with keys.
    if (!document.is_object()) {
        *error = QStringLiteral("the fixture is not a JSON object");
        return std::nullopt;
    }
    // Starts with an empty property map and no seed, which is also the result for "{}": both keys
    // are optional, and a fixture without them is valid. Keys other than these two are not looked
    // at, so a misspelt key counts as an absent one and raises no error.
    PreviewFixture fixture;
    // A missing key and a key with the wrong kind of value are kept apart: without "properties"
    // the map stays empty, whereas "properties": null is present, is not an object, and fails.
    if (const auto properties = document.find("properties"); properties != document.end()) {
        // The check has to be made on the JSON, because QVariant::toMap gives an empty map for a
        // value that is not a map; without it a list here would look like a view with no
        // properties.
        if (!properties->is_object()) {
            *error = QStringLiteral("the fixture's \"properties\" is not an object");
            return std::nullopt;
        }
        // The object's keys become the names in the map, so they must match the QML property names
        // letter for letter.
        fixture.properties = variantFromJson(*properties).toMap();
    }
    // Presence of the key alone decides whether the decoder runs. "seed": {} is therefore not the
    // same as no seed: the first is handed to decodePreviewSeed, the second leaves the optional
    // empty.
    if (const auto seed = document.find("seed"); seed != document.end()) {
        try {
            // The assignment happens only when the decoder returns, so a seed that is set has been
            // decoded in full.
            fixture.seed = decodePreviewSeed(*seed);
        } catch (const DecodingError &failure) {
            // The decoder was given only the value below "seed" and cannot know the key it came
            // from. The key is added here, before the path is put into the message.
            const DecodingError named = failure.inside(QStringLiteral("seed"));
            *error = QStringLiteral("%1: %2").arg(named.codingPath(), named.detail());
            // The properties converted above are dropped together with the local fixture: the
            // caller gets a whole fixture or none, not one with its seed left out.
            return std::nullopt;
        }
    }
    return fixture;
}

// Loads the bytes and leaves their meaning to parseFixture. The path can be a resource from the
// table, beginning with ":/", or an ordinary file, since QFile opens both. As in parseFixture,
// `error` must not be null and stays unchanged on success.
std::optional<PreviewFixture> readFixture(const QString &path, QString *error)
{
    QFile file(path);
    // Opened without the text flag, so the parser gets the bytes as stored, with no change of line
    // endings. The file object closes itself when the function returns, on each path out.
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the fixture %1: %2").arg(path, file.errorString());
        // Leaving here keeps an unreadable file apart from a badly formed one: the caller sees the
        // system's reason rather than a complaint about the JSON.
        return std::nullopt;
    }
    std::optional<PreviewFixture> fixture = parseFixture(file.readAll(), error);
    // parseFixture knows only the text, so the path is put in front of its message, as in "a.json:
    // the fixture is not a JSON object". The new string is complete before it replaces the old
    // one, so using *error on both sides is fine. Both values go into a single arg call, so a
    // percent sign and digit inside the path are not taken for a placeholder.
    if (!fixture)
        *error = QStringLiteral("%1: %2").arg(path, *error);
    return fixture;
}

// For callers that need only the property map. The whole fixture is still parsed, so a seed that
// does not decode makes this fail too, even though the seed is not part of the result.
std::optional<QVariantMap> fixtureProperties(const QByteArray &json, QString *error)
{
    std::optional<PreviewFixture> fixture = parseFixture(json, error);
    // The message from parseFixture is passed on as it is; no path is known here to add to it.
    if (!fixture)
        return std::nullopt;
    // A fixture without "properties" gives a set optional holding an empty map, which differs from
    // the empty optional of a failure. Test the optional, not whether the map is empty.
    return fixture->properties;
}

} // namespace PreviewRegistry
