// The base of every error the app throws. Each subsystem's error type derives from it and
// fills `description()`, the text a user may be shown.
//
//   try { co_await runner.run(request, token); }
//   catch (const VexTalkError& error) { viewModel->setErrorMessage(error.description()); }
#pragma once

#include <QString>

#include <exception>
#include <string>

class VexTalkError : public std::exception {
public:
    explicit VexTalkError(QString description)
        : m_description(std::move(description)), m_what(m_description.toStdString()) {}

    // The user-facing text of the error.
    [[nodiscard]] const QString &description() const noexcept { return m_description; }
    [[nodiscard]] const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_description;
    std::string m_what;
};

// The text of any error: the description of the app's own errors, else what() as UTF-8.
[[nodiscard]] inline QString errorDescription(const std::exception &error)
{
    if (const auto *known = dynamic_cast<const VexTalkError *>(&error))
        return known->description();
    return QString::fromUtf8(error.what());
}
