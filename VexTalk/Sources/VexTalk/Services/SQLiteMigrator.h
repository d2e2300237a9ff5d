// Named schema migrations, applied once per database file. The names of the applied ones
// are kept in the table schema_migrations(identifier TEXT NOT NULL PRIMARY KEY), created when
// missing. Names unknown to the migrator (written by a later version) are left alone.
//
//   SQLiteMigrator migrator;
//   migrator.registerMigration(u"v1_create_tables"_s, [](SQLiteConnection &db) { db.execute("CREATE TABLE ..."); });
//   migrator.migrate(queue);
#pragma once

#include "Services/SQLiteQueue.h"

#include <QList>
#include <QString>

#include <functional>

class SQLiteMigrator {
public:
    using Migration = std::function<void(SQLiteConnection &)>;

    void registerMigration(QString identifier, Migration migration);

    // Applies, in registration order, every migration whose name is not recorded, each in one
    // write together with the row recording its name. The first failure is thrown: its changes
    // are rolled back, the migrations after it are not tried and those before it stay applied.
    void migrate(SQLiteQueue &queue) const;

private:
    struct Registered {
        QString identifier;
        Migration migration;
    };
    QList<Registered> m_migrations;
};
