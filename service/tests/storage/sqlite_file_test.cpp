// The shared statement of the service's SQLite files keeps what it is given: an empty text, even
// one without a pointer behind it, is stored as an empty text and not as NULL.

#include "service/storage/sqlite_file.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace ht::service {
namespace {

TEST(SqliteStatement, EmptyTextsStayTextsWhereverTheirBytesLie) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("ht-sqlite-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto db = open_database(dir / "t.sqlite3", "CREATE TABLE IF NOT EXISTS t (x TEXT NOT NULL);");
  ASSERT_TRUE(db) << db.error();
  const std::string empty;
  for (const std::string_view text : {std::string_view(), std::string_view(""),
                                      std::string_view(empty), std::string_view("a\0b", 3)}) {
    Statement put(*db, "INSERT INTO t (x) VALUES (?)");
    put.bind(1, text);
    EXPECT_EQ(put.step(), SQLITE_DONE) << sqlite3_errmsg(*db);
    Statement get(*db, "SELECT x FROM t WHERE rowid = last_insert_rowid()");
    ASSERT_EQ(get.step(), SQLITE_ROW);
    EXPECT_FALSE(get.is_null(0));
    EXPECT_EQ(get.text(0), text);
  }
  sqlite3_close(*db);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ht::service
