#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

// What every SQLite file of the service shares: files readable by this user alone, statements
// that bind every value and are finalised on every path out, and error texts with SQLite's words.
namespace ht::service {

class Statement {
 public:
  Statement(sqlite3* db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  void bind(int index, std::string_view text);
  void bind(int index, std::int64_t value);
  void bind_real(int index, double value);
  int step();
  std::string text(int column);
  std::int64_t integer(int column);
  double real(int column);
  bool is_null(int column);
  void reset();

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

std::string db_error(sqlite3* db, std::string_view what);

// SQLite creates the file with the process's umask (often world-readable) and gives its journal
// and shared-memory files the file's own mode, so the file is made this user's before SQLite
// opens it; a database of an earlier run, and its companions, are narrowed too.
Status make_private(const std::filesystem::path& file);

// Opens (creating) a private database file, serialised by SQLite's own mutex, waiting up to 5 s on
// a lock, with `schema` applied.
Result<sqlite3*> open_database(const std::filesystem::path& file, const char* schema);

}  // namespace ht::service
