/*
 * Brings a database up to the registered schema. The bookkeeping table is created in a write of
 * its own, then each migration gets a separate write that looks up its name, runs it and records
 * it.
 */
#include "Services/SQLiteMigrator.h"

namespace {

bool isApplied(SQLiteConnection &db, const QString &identifier)
{
    return db
        .fetchOne("SELECT 1 AS applied FROM schema_migrations WHERE identifier = ?", {identifier},
                  [](const SQLiteRow &row) { return row.boolean("applied"); })
        .has_value();
}

} // namespace

void SQLiteMigrator::registerMigration(QString identifier, Migration migration)
{
    m_migrations.append({std::move(identifier), std::move(migration)});
}

void SQLiteMigrator::migrate(SQLiteQueue &queue) const
{
    queue.write([](SQLiteConnection &db) {
        db.execute("CREATE TABLE IF NOT EXISTS schema_migrations (identifier TEXT NOT NULL PRIMARY KEY)");
    });
    for (const Registered &registered : m_migrations) {
        // Checked inside the write, so two processes starting at once apply each migration once.
        queue.write([&](SQLiteConnection &db) {
            if (isApplied(db, registered.identifier))
                return;
            registered.migration(db);
            // Shares the transaction with the migration's changes, so a throw from either undoes
            // both and the next run tries that migration again.
            db.execute("INSERT INTO schema_migrations (identifier) VALUES (?)", {registered.identifier});
        });
    }
}
