import QtQuick
import VexTalk

// The prompt library in one of its states: a search text, a chip, the favourites switch, or the
// new-prompt form open, with what is typed into it ({title, prompt, category, icon}) and, with
// `save`, after "Save".
Item {
    id: preview
    required property ChatViewModel viewModel
    property string searchText: ""
    property string category: ""
    property bool favoritesOnly: false
    property var newPrompt: null
    property bool save: false

    PromptsLibrary {
        id: library
        anchors.fill: parent
        viewModel: preview.viewModel
    }

    Component.onCompleted: {
        library.model.searchText = searchText
        library.model.selectCategory(category)
        library.model.showFavoritesOnly = favoritesOnly
        if (newPrompt === null)
            return
        library.model.showingNewPromptSheet = true
        const form = library.newPromptForm
        for (const key of ["title", "prompt", "category", "icon"]) {
            if (newPrompt[key] !== undefined)
                form[key] = newPrompt[key]
        }
        if (save)
            form.save()
    }
}
