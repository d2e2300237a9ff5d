// A reusable instruction of the prompt library (a row of "prompt_templates", whose columns are
// named beside the fields), the six categories that group the library, and the 15 built-in
// templates. Identified by `id` (no field-wise equality); `id` and `createdAt` stay as made.
//
//   for (const PromptTemplate &prompt : PromptTemplate::defaultPrompts()) show(prompt.title, prompt.icon);
#pragma once

#include "Models/JsonCoding.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <array>
#include <optional>

enum class PromptCategory { writing, analysis, research, learning, coding, general };

inline constexpr std::array<PromptCategory, 6> kPromptCategoryAllCases{
    PromptCategory::writing, PromptCategory::analysis, PromptCategory::research,
    PromptCategory::learning, PromptCategory::coding, PromptCategory::general,
};

// "Writing", "Analysis", "Research", "Learning", "Coding", "General".
[[nodiscard]] QString rawValue(PromptCategory category);
// The category whose raw value is exactly `raw` (case-sensitive).
[[nodiscard]] std::optional<PromptCategory> promptCategory(const QString &raw);

struct PromptTemplate {
    QString id;          // "id"
    QString title;       // "title"
    QString prompt;      // "prompt": put into the chat input as it stands
    QString category;    // "category": a PromptCategory raw value, though any text is kept
    QString icon;        // "icon": a system symbol name
    bool isBuiltin = false;   // "is_builtin"
    bool isFavorite = false;  // "is_favorite"
    QDateTime createdAt;      // "created_at"
    QDateTime updatedAt;      // "updated_at"

    // The built-in templates, built on first use (safe from any thread) with fresh ids and the
    // build time as both dates; later uses return the same list.
    [[nodiscard]] static const QList<PromptTemplate> &defaultPrompts();
};

// {"id", "title", "prompt", "category", "icon", "isBuiltin", "isFavorite", "createdAt",
// "updatedAt"}. Read by the preview seeds.
[[nodiscard]] PromptTemplate decodePromptTemplate(const Json &json);
