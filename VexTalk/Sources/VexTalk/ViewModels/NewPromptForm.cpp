/*
 * Holds the typed values of a new prompt and passes them to the library when saved. The text
 * setters share one path, which signals the changed field and, only when it flips, whether saving
 * is possible.
 */
#include "ViewModels/NewPromptForm.h"

#include "Models/PromptTemplate.h"
#include "ViewModels/PromptLibraryModel.h"

using namespace Qt::StringLiterals;

// Category and icon start filled, so canSave() needs to look at the title and the prompt only.
NewPromptForm::NewPromptForm(QObject *parent)
    : QObject(parent), m_category(rawValue(PromptCategory::general)), m_icon(u"lightbulb.fill"_s)
{
}

void NewPromptForm::setLibrary(PromptLibraryModel *library)
{
    if (m_library == library)
        return;
    m_library = library;
    emit libraryChanged();
}

void NewPromptForm::setText(QString &field, const QString &text, void (NewPromptForm::*changed)())
{
    if (field == text)
        return;
    // Must be read before the write, since `field` may be the title or the prompt. With a prompt
    // present, a title going from "" to "A" flips it and signals; "A" to "AB" does not.
    const bool couldSave = canSave();
    field = text;
    emit (this->*changed)();
    if (canSave() != couldSave)
        emit canSaveChanged();
}

void NewPromptForm::setTitle(const QString &title)
{
    setText(m_title, title, &NewPromptForm::titleChanged);
}

void NewPromptForm::setPrompt(const QString &prompt)
{
    setText(m_prompt, prompt, &NewPromptForm::promptChanged);
}

void NewPromptForm::setCategory(const QString &category)
{
    setText(m_category, category, &NewPromptForm::categoryChanged);
}

void NewPromptForm::setIcon(const QString &icon)
{
    setText(m_icon, icon, &NewPromptForm::iconChanged);
}

void NewPromptForm::setFailure(const QString &failure)
{
    if (m_failure == failure)
        return;
    m_failure = failure;
    emit failureChanged();
}

bool NewPromptForm::save()
{
    // Also covers a library destroyed meanwhile, as the QPointer is then null. The failure line is
    // left as it was.
    if (!canSave() || !m_library)
        return false;
    const std::optional<QString> failure = m_library->saveNewPrompt(m_title, m_prompt, m_category, m_icon);
    // A successful save clears the line left by an earlier failure.
    setFailure(failure ? u"Could not save: "_s + *failure : QString());
    return !failure;
}
