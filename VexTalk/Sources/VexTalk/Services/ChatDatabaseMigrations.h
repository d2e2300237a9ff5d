// The schema of "chat_history.db" as five named migrations, registered in the order they
// must run; the resulting tables are listed in docs/chat-database.md.
#pragma once

#include "Services/SQLiteMigrator.h"

// "v1_create_tables", "v2_add_is_pinned", "v3_add_category", "v4_create_prompts" (which also
// seeds the built-in prompts) and "v5_create_saved_queries".
void registerChatDatabaseMigrations(SQLiteMigrator &migrator);
