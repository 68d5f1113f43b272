/*
 * Wraps SQLite's prepared statements in a class and opens database files with owner-only
 * permissions. A statement is prepared on construction, checked with ok(), bound from index 1,
 * stepped, and read from column 0 while the last step returned a row. open_database narrows the
 * file through make_private, then opens it and runs the schema. The handle it returns is the
 * caller's to close.
 */
#include "service/storage/sqlite_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ht::service {

// Only the first statement of `sql` is compiled, so a text holding several needs sqlite3_exec.
Statement::Statement(sqlite3* db, const char* sql) {
  if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
}

// Finalising null does nothing, so a failed prepare needs no special case.
Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::bind(int index, std::string_view text) {
  // SQLite binds NULL for a null pointer whatever the length, and an empty view may have none: an
  // empty text must stay an empty text (a NOT NULL column would refuse it, another read it as
  // absent).
  const char* data = text.data() != nullptr ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go before step().
  sqlite3_bind_text(stmt_, index, data, static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void Statement::bind(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

void Statement::bind_real(int index, double value) { sqlite3_bind_double(stmt_, index, value); }

int Statement::step() { return sqlite3_step(stmt_); }

std::string Statement::text(int column) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // The byte count keeps embedded zeros. NULL reads as empty text; is_null tells the two apart.
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
           : std::string();
}

std::int64_t Statement::integer(int column) { return sqlite3_column_int64(stmt_, column); }

double Statement::real(int column) { return sqlite3_column_double(stmt_, column); }

bool Statement::is_null(int column) { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

void Statement::reset() { sqlite3_reset(stmt_); }

std::string db_error(sqlite3* db, std::string_view what) {
  return std::string(what) + ": " + sqlite3_errmsg(db);
}

Status make_private(const std::filesystem::path& file) {
  // The mode counts only when the file is created, hence the fchmod for an existing one.
  // O_NOFOLLOW refuses a symbolic link as the file itself.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("cannot open the database: " + std::string(std::strerror(errno)));
  const bool narrowed = fchmod(fd, 0600) == 0;
  // Saved here because close may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (!narrowed)
    return fail("cannot make the database private: " + std::string(std::strerror(error)));
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    auto companion = file;
    companion += suffix;
    // A missing companion is normal, so ENOENT passes.
    if (::chmod(companion.c_str(), 0600) != 0 && errno != ENOENT) {
      return fail("cannot make the database private: " + std::string(std::strerror(errno)));
    }
  }
  return ok_status();
}

Result<sqlite3*> open_database(const std::filesystem::path& file, const char* schema) {
  if (auto narrowed = make_private(file); !narrowed) return fail(narrowed.error());
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed.
    auto message = db ? db_error(db, "cannot open the database") : "cannot open the database";
    sqlite3_close(db);
    return fail(std::move(message));
  }
  sqlite3_busy_timeout(db, 5000);
  char* error = nullptr;
  // The schema runs on each open, so its statements must be repeatable.
  if (sqlite3_exec(db, schema, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = std::string("cannot prepare the database: ") + (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    return fail(std::move(message));
  }
  return db;
}

}  // namespace ht::service
