// The new-prompt form of the prompt library: the title, the prompt text, the category and the
// icon name as typed, whether "Save" is on, and the failure line of the last save. Saving hands
// the four values unchanged to the library; the form closes only once the template is stored,
// and after a failure it keeps what was typed and says why. Made by `NewPromptSheet.qml`, so it
// starts empty with every showing. QML type `NewPromptForm`; main thread.
#pragma once

#include "ViewModels/PromptLibraryModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class NewPromptForm : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(PromptLibraryModel *library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString prompt READ prompt WRITE setPrompt NOTIFY promptChanged)
    Q_PROPERTY(QString category READ category WRITE setCategory NOTIFY categoryChanged)
    Q_PROPERTY(QString icon READ icon WRITE setIcon NOTIFY iconChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY canSaveChanged)
    // "Could not save: " and the error's description after a failed save; empty otherwise.
    Q_PROPERTY(QString failure READ failure NOTIFY failureChanged)

public:
    explicit NewPromptForm(QObject *parent = nullptr);

    [[nodiscard]] PromptLibraryModel *library() const { return m_library; }
    void setLibrary(PromptLibraryModel *library);
    [[nodiscard]] const QString &title() const { return m_title; }
    void setTitle(const QString &title);
    [[nodiscard]] const QString &prompt() const { return m_prompt; }
    void setPrompt(const QString &prompt);
    [[nodiscard]] const QString &category() const { return m_category; }
    void setCategory(const QString &category);
    [[nodiscard]] const QString &icon() const { return m_icon; }
    void setIcon(const QString &icon);
    // A title and a prompt, blanks counting as text.
    [[nodiscard]] bool canSave() const { return !m_title.isEmpty() && !m_prompt.isEmpty(); }
    [[nodiscard]] const QString &failure() const { return m_failure; }

    // Stores the template through the library while "Save" is on; whether it was stored (the
    // form may close).
    Q_INVOKABLE bool save();

signals:
    void libraryChanged();
    void titleChanged();
    void promptChanged();
    void categoryChanged();
    void iconChanged();
    void canSaveChanged();
    void failureChanged();

private:
    void setText(QString &field, const QString &text, void (NewPromptForm::*changed)());
    void setFailure(const QString &failure);

    QPointer<PromptLibraryModel> m_library;
    QString m_title;
    QString m_prompt;
    QString m_category;
    QString m_icon;
    QString m_failure;
};
