/*
 * Builds the schema in steps, each function being one migration that SQLiteMigrator runs under the
 * name given at registration. Later steps rest on earlier ones: the pin and category steps alter
 * the chat_threads table made by the first. Column names must match those used by the row readers
 * and inserts.
 */
#include "Services/ChatDatabaseMigrations.h"

#include "Services/ChatDatabaseRows.h"

namespace {

void createTables(SQLiteConnection &db)
{
    db.execute("CREATE TABLE chat_threads ("
               "id TEXT NOT NULL PRIMARY KEY, "
               "title TEXT NOT NULL, "
               "folder_path TEXT, "
               "created_at DATETIME NOT NULL, "
               "updated_at DATETIME NOT NULL)");
    db.execute("CREATE TABLE chat_messages ("
               "id TEXT NOT NULL PRIMARY KEY, "
               "thread_id TEXT NOT NULL REFERENCES chat_threads(id) ON DELETE CASCADE, "
               "role TEXT NOT NULL, "
               "content TEXT NOT NULL, "
               "search_results_json TEXT, "
               "show_result_cards BOOLEAN NOT NULL DEFAULT 1, "
               "created_at DATETIME NOT NULL)");
    // Serves the lookups of one thread's messages, and the cascade that has to find them when a
    // thread is deleted.
    db.execute("CREATE INDEX idx_messages_thread ON chat_messages(thread_id)");
}

void addIsPinned(SQLiteConnection &db)
{
    // SQLite adds a NOT NULL column only with a non-NULL default; threads already stored become
    // unpinned.
    db.execute("ALTER TABLE chat_threads ADD COLUMN is_pinned BOOLEAN NOT NULL DEFAULT 0");
}

void addCategory(SQLiteConnection &db)
{
    // Nullable and without a default, so threads already stored have no category.
    db.execute("ALTER TABLE chat_threads ADD COLUMN category TEXT");
}

void createPrompts(SQLiteConnection &db)
{
    db.execute("CREATE TABLE prompt_templates ("
               "id TEXT NOT NULL PRIMARY KEY, "
               "title TEXT NOT NULL, "
               "prompt TEXT NOT NULL, "
               "category TEXT NOT NULL, "
               "icon TEXT NOT NULL, "
               "is_builtin BOOLEAN NOT NULL DEFAULT 0, "
               "is_favorite BOOLEAN NOT NULL DEFAULT 0, "
               "created_at DATETIME NOT NULL, "
               "updated_at DATETIME NOT NULL)");
    db.execute("CREATE INDEX idx_prompts_category ON prompt_templates(category)");
    // Seeding happens only in this step, so later changes to defaultPrompts() do not reach a
    // database that is already past it. It uses the current insertRow: if that names a column
    // added by a later migration, this step fails on a new database, where the column does not
    // exist yet.
    for (const PromptTemplate &prompt : PromptTemplate::defaultPrompts())
        insertRow(db, prompt);
}

void createSavedQueries(SQLiteConnection &db)
{
    db.execute("CREATE TABLE saved_queries ("
               "id TEXT NOT NULL PRIMARY KEY, "
               "name TEXT NOT NULL, "
               "query TEXT NOT NULL, "
               "file_type_filter TEXT, "
               "path_filter TEXT, "
               "is_favorite BOOLEAN NOT NULL DEFAULT 0, "
               "created_at DATETIME NOT NULL, "
               "last_used_at DATETIME NOT NULL)");
    db.execute("CREATE TABLE search_history ("
               "id TEXT NOT NULL PRIMARY KEY, "
               "query TEXT NOT NULL, "
               "file_type_filter TEXT, "
               "path_filter TEXT, "
               "results_count INTEGER NOT NULL, "
               "created_at DATETIME NOT NULL)");
    // Lets getSearchHistory() and the trim after each insert read the newest entries without
    // sorting the table.
    db.execute("CREATE INDEX idx_search_history_created ON search_history(created_at)");
}

} // namespace

void registerChatDatabaseMigrations(SQLiteMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v1_create_tables"), createTables);
    migrator.registerMigration(QStringLiteral("v2_add_is_pinned"), addIsPinned);
    migrator.registerMigration(QStringLiteral("v3_add_category"), addCategory);
    migrator.registerMigration(QStringLiteral("v4_create_prompts"), createPrompts);
    migrator.registerMigration(QStringLiteral("v5_create_saved_queries"), createSavedQueries);
}
