/*
 * Runs the sqlite3 program on the test's database file, to inspect, change or create it from
 * outside the database class.
 */
#include "ChatDatabaseTestSupport.h"

#include <test_support/run_command.h>

std::string ChatDatabaseFolder::sqlite(const std::string &sql) const
{
    const test_support::CommandResult result =
        test_support::run_command({"sqlite3", "-batch", databasePath().string(), sql});
    // Not an ASSERT, because those need a function that returns void.
    EXPECT_EQ(result.status, 0) << sql << "\n" << result.err;
    std::string out = result.out;
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

void ChatDatabaseFolder::makeFile(const std::string &sql) const
{
    // SQLite creates a missing file but not a missing folder.
    std::filesystem::create_directories(folder());
    sqlite(sql);
}
