// A chat database in a throw-away data folder, and the sqlite3 program to look into its file.
#pragma once

#include "Services/ChatDatabase.h"

#include <QString>

#include <gtest/gtest.h>
#include <test_support/scoped_env.h>
#include <test_support/temp_dir.h>

#include <string>

class ChatDatabaseFolder : public ::testing::Test {
protected:
    // "$XDG_DATA_HOME/com.morlenco.vextalk", which the database creates.
    [[nodiscard]] std::filesystem::path folder() const { return m_home.path() / "com.morlenco.vextalk"; }
    [[nodiscard]] std::filesystem::path databasePath() const { return folder() / "chat_history.db"; }

    // Runs the sqlite3 program on the file (list mode, "|" between columns) and returns its
    // output without the last line break; fails the test when the program fails.
    std::string sqlite(const std::string &sql) const;
    // Creates the folder and runs `sql` on a new file there, as an earlier version left it.
    void makeFile(const std::string &sql) const;

private:
    test_support::TempDir m_home;
    test_support::ScopedEnv m_dataHome{"XDG_DATA_HOME", m_home.path().string()};
};
