// The rows of the chat database's tables and the records they hold: one reader and one insert
// per record, columns named as in docs/chat-database.md. Readers throw SQLiteError for a row
// that does not fit the record; optional columns read as absent when missing or NULL.
#pragma once

#include "Models/ChatThread.h"
#include "Models/PromptTemplate.h"
#include "Models/SavedQuery.h"
#include "Models/SearchHistoryEntry.h"
#include "Services/DBChatMessage.h"
#include "Services/SQLiteConnection.h"

// "chat_threads": "id", "title", "folder_path", "category", "is_pinned", "created_at", "updated_at".
[[nodiscard]] ChatThread threadFromRow(const SQLiteRow &row);
void insertRow(SQLiteConnection &db, const ChatThread &thread);

// "chat_messages": "id", "thread_id", "role", "content", "search_results_json", "show_result_cards", "created_at".
[[nodiscard]] DBChatMessage dbChatMessageFromRow(const SQLiteRow &row);
void insertRow(SQLiteConnection &db, const DBChatMessage &message);

// "prompt_templates": "id", "title", "prompt", "category", "icon", "is_builtin", "is_favorite",
// "created_at", "updated_at".
[[nodiscard]] PromptTemplate promptTemplateFromRow(const SQLiteRow &row);
void insertRow(SQLiteConnection &db, const PromptTemplate &prompt);

// "saved_queries": "id", "name", "query", "file_type_filter", "path_filter", "is_favorite",
// "created_at", "last_used_at".
[[nodiscard]] SavedQuery savedQueryFromRow(const SQLiteRow &row);
void insertRow(SQLiteConnection &db, const SavedQuery &query);

// "search_history": "id", "query", "file_type_filter", "path_filter", "results_count", "created_at".
[[nodiscard]] SearchHistoryEntry searchHistoryEntryFromRow(const SQLiteRow &row);
void insertRow(SQLiteConnection &db, const SearchHistoryEntry &entry);
