// The first-run wizard's state: the option picked in it (stored by saveSelections(); no page
// sets it yet) and two fields no page uses; and whether the wizard was completed, read from the
// user defaults. Owned by the wizard's controller; main thread.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class DefaultsStore;

class OnboardingState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString selectedOption READ selectedOption WRITE setSelectedOption NOTIFY selectedOptionChanged)
    // Kept for the pages to come: no page reads or writes them.
    Q_PROPERTY(bool acceptedTerms READ acceptedTerms CONSTANT)
    Q_PROPERTY(QStringList grantedPermissions READ grantedPermissions CONSTANT)
public:
    // Stores its selections in `defaults`.
    explicit OnboardingState(DefaultsStore &defaults, QObject *parent = nullptr);

    // "HasCompletedOnboarding" is the Boolean true and "OnboardingVersion" an integer above 0;
    // a value of another kind reads as absent.
    [[nodiscard]] static bool hasCompletedOnboarding(const DefaultsStore &defaults);
    // Writes both keys (true and 1).
    static void markCompleted(DefaultsStore &defaults);

    [[nodiscard]] const QString &selectedOption() const { return m_selectedOption; }
    [[nodiscard]] bool acceptedTerms() const { return m_acceptedTerms; }
    // A set of texts; empty.
    [[nodiscard]] const QStringList &grantedPermissions() const { return m_grantedPermissions; }
    void setSelectedOption(const QString &option);

    // Stores `selectedOption` as the text "SelectedOption" when it is not empty.
    void saveSelections();

signals:
    void selectedOptionChanged();

private:
    DefaultsStore &m_defaults;
    QString m_selectedOption;
    bool m_acceptedTerms = false;
    QStringList m_grantedPermissions;
};
