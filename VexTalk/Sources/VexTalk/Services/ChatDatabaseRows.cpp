/*
 * Translates between records and table rows. Readers find values by column name, so column order
 * does not matter and additional columns, such as the stored_order of getMessages(), are ignored.
 * Inserts bind by position, so the column list, the placeholders and the values must be changed
 * together and kept in the same order.
 */
#include "Services/ChatDatabaseRows.h"

// Reads every column of the table, so queries using it select *. Only folder_path and category may
// be NULL.
ChatThread threadFromRow(const SQLiteRow &row)
{
    return ChatThread{
        .id = row.text("id"),
        .title = row.text("title"),
        .folderPath = row.optionalText("folder_path"),
        .category = row.optionalText("category"),
        .isPinned = row.boolean("is_pinned"),
        .createdAt = row.dateTime("created_at"),
        .updatedAt = row.dateTime("updated_at"),
    };
}

// A plain INSERT: an id already stored breaks the primary key and throws instead of replacing the
// row. The other overloads behave the same way.
void insertRow(SQLiteConnection &db, const ChatThread &thread)
{
    db.execute("INSERT INTO chat_threads (id, title, folder_path, category, is_pinned, created_at, updated_at) "
               "VALUES (?, ?, ?, ?, ?, ?, ?)",
               {thread.id, thread.title, thread.folderPath, thread.category, thread.isPinned, thread.createdAt,
                thread.updatedAt});
}

// Role and search results stay as stored text here; toChatMessage() does the conversion
// afterwards. The constructor takes its arguments by position, and the first four are all text, so
// swapping two of them would still compile.
DBChatMessage dbChatMessageFromRow(const SQLiteRow &row)
{
    return DBChatMessage(row.text("id"), row.text("thread_id"), row.text("role"), row.text("content"),
                         row.optionalText("search_results_json"), row.boolean("show_result_cards"),
                         row.dateTime("created_at"));
}

// Takes the stored form, so callers holding a ChatMessage wrap it in DBChatMessage first.
void insertRow(SQLiteConnection &db, const DBChatMessage &message)
{
    db.execute("INSERT INTO chat_messages (id, thread_id, role, content, search_results_json, show_result_cards, "
               "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
               {message.id, message.threadId, message.role, message.content, message.searchResultsJson,
                message.showResultCards, message.createdAt});
}

PromptTemplate promptTemplateFromRow(const SQLiteRow &row)
{
    return PromptTemplate{
        .id = row.text("id"),
        .title = row.text("title"),
        .prompt = row.text("prompt"),
        .category = row.text("category"),
        .icon = row.text("icon"),
        .isBuiltin = row.boolean("is_builtin"),
        .isFavorite = row.boolean("is_favorite"),
        .createdAt = row.dateTime("created_at"),
        .updatedAt = row.dateTime("updated_at"),
    };
}

// Also called by the migration that seeds the default prompts, so it may name only columns that
// exist at that step. The built-in flag is stored as the record gives it.
void insertRow(SQLiteConnection &db, const PromptTemplate &prompt)
{
    db.execute("INSERT INTO prompt_templates (id, title, prompt, category, icon, is_builtin, is_favorite, created_at, "
               "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
               {prompt.id, prompt.title, prompt.prompt, prompt.category, prompt.icon, prompt.isBuiltin,
                prompt.isFavorite, prompt.createdAt, prompt.updatedAt});
}

// Either filter may be NULL, which reads as no filter set; the remaining columns are required.
SavedQuery savedQueryFromRow(const SQLiteRow &row)
{
    return SavedQuery{
        .id = row.text("id"),
        .name = row.text("name"),
        .query = row.text("query"),
        .fileTypeFilter = row.optionalText("file_type_filter"),
        .pathFilter = row.optionalText("path_filter"),
        .isFavorite = row.boolean("is_favorite"),
        .createdAt = row.dateTime("created_at"),
        .lastUsedAt = row.dateTime("last_used_at"),
    };
}

void insertRow(SQLiteConnection &db, const SavedQuery &query)
{
    db.execute("INSERT INTO saved_queries (id, name, query, file_type_filter, path_filter, is_favorite, created_at, "
               "last_used_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
               {query.id, query.name, query.query, query.fileTypeFilter, query.pathFilter, query.isFavorite,
                query.createdAt, query.lastUsedAt});
}

SearchHistoryEntry searchHistoryEntryFromRow(const SQLiteRow &row)
{
    return SearchHistoryEntry{
        .id = row.text("id"),
        .query = row.text("query"),
        .fileTypeFilter = row.optionalText("file_type_filter"),
        .pathFilter = row.optionalText("path_filter"),
        .resultsCount = row.integer("results_count"),
        .createdAt = row.dateTime("created_at"),
    };
}

// Inserts without trimming. addSearchHistory() runs the trim itself, while insertRecords() relies
// on every entry being kept.
void insertRow(SQLiteConnection &db, const SearchHistoryEntry &entry)
{
    db.execute("INSERT INTO search_history (id, query, file_type_filter, path_filter, results_count, created_at) "
               "VALUES (?, ?, ?, ?, ?, ?)",
               {entry.id, entry.query, entry.fileTypeFilter, entry.pathFilter, entry.resultsCount, entry.createdAt});
}
