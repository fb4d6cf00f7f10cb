/*
 * Runs SQL over one SQLite connection and turns the library's failures into PortfolioError. run
 * and the query templates take the lock, build a Cursor that fetches a cached statement and binds
 * its arguments, step it, and leave the Cursor's destructor to ready the statement for its next
 * use. exec bypasses the cache and hands its text straight to the library. statement, bind and
 * Cursor touch shared state without locking, so their callers must already hold the lock.
 */
#include "core/portfolio/store/sqlite_database.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "core/portfolio/portfolio_error.hpp"
#include "core/text/text.hpp"

namespace tavimond {

namespace {

// Read-write, create-if-missing, serialized (full mutex): 0x10006.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
constexpr int kBusyTimeoutMilliseconds = 5000;

// bind passes texts as C strings, which would end at the first NUL; dropping the NULs keeps what
// follows, so "a\0b" is stored as "ab".
std::string withoutNul(const std::string& text) {
  if (text.find('\0') == std::string::npos) return text;
  std::string out = text;
  out.erase(std::remove(out.begin(), out.end(), '\0'), out.end());
  return out;
}

// Tests the high bit of eight bytes at once, then the remainder singly: 11 bytes take one word and
// three single steps. memcpy makes the read valid at any alignment.
bool isAscii(std::string_view bytes) {
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if ((word & 0x8080808080808080ull) != 0) return false;
  }
  for (; i < bytes.size(); ++i) {
    if ((static_cast<unsigned char>(bytes[i]) & 0x80) != 0) return false;
  }
  return true;
}

std::string repairedUtf8(const unsigned char* bytes, int length) {
  std::string_view view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  if (isAscii(view) || text::isValidUtf8(view)) return std::string(view);
  return text::utf8(text::scalars(view));
}

}  // namespace

// --- Rows ----------------------------------------------------------------------------------------

std::int64_t SQLRow::integer(int column) const { return sqlite3_column_int64(statement_, column); }

double SQLRow::real(int column) const { return sqlite3_column_double(statement_, column); }

bool SQLRow::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

std::string SQLRow::text(int column) const {
  // The text must be fetched before its length: this call may convert the value, and
  // sqlite3_column_bytes then counts the converted UTF-8 bytes.
  const unsigned char* bytes = sqlite3_column_text(statement_, column);
  if (bytes == nullptr) return {};
  return repairedUtf8(bytes, sqlite3_column_bytes(statement_, column));
}

std::optional<std::string> SQLRow::optText(int column) const {
  if (isNull(column)) return std::nullopt;
  return text(column);
}

std::optional<std::int64_t> SQLRow::optInteger(int column) const {
  if (isNull(column)) return std::nullopt;
  return integer(column);
}

// --- Connection ----------------------------------------------------------------------------------

SQLiteDatabase::SQLiteDatabase(const std::string& path) {
  sqlite3* handle = nullptr;
  const int code = sqlite3_open_v2(path.c_str(), &handle, kOpenFlags, nullptr);
  if (code != SQLITE_OK) {
    std::string message = "out of memory";
    // A failed open usually still yields a handle, which holds the message and must be closed; the
    // message is copied first because closing frees it.
    if (handle != nullptr) {
      message = sqlite3_errmsg(handle);
      sqlite3_close(handle);
    }
    throw PortfolioError::sqlite(code, message, "open");
  }
  if (handle == nullptr) throw PortfolioError::sqlite(0, "out of memory", "open");
  db_ = handle;
  sqlite3_busy_timeout(db_, kBusyTimeoutMilliseconds);
  try {
    exec("PRAGMA foreign_keys = ON");
    query("PRAGMA journal_mode = WAL", {}, [](const SQLRow& row) { return row.text(0); });
    exec("PRAGMA synchronous = NORMAL");
  } catch (...) {
    // The destructor does not run for an object whose constructor threw.
    for (auto& [sql, statement] : cache_) sqlite3_finalize(statement);
    sqlite3_close_v2(db_);
    throw;
  }
}

SQLiteDatabase::~SQLiteDatabase() {
  // Statements go first: sqlite3_close_v2 keeps a connection alive while any statement on it is
  // unfinalized.
  for (auto& [sql, statement] : cache_) sqlite3_finalize(statement);
  sqlite3_close_v2(db_);
}

void SQLiteDatabase::fail(int code, const std::string& sql) const {
  const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "closed";
  throw PortfolioError::sqlite(code, message, sql);
}

void SQLiteDatabase::exec(const std::string& sql) {
  std::lock_guard guard(lock_);
  char* error = nullptr;
  const int code = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
  if (code == SQLITE_OK) return;
  std::string message = error != nullptr ? std::string(error) : "error " + std::to_string(code);
  sqlite3_free(error);
  throw PortfolioError::sqlite(code, message, sql);
}

sqlite3_stmt* SQLiteDatabase::statement(const std::string& sql) {
  if (auto found = cache_.find(sql); found != cache_.end()) return found->second;
  sqlite3_stmt* prepared = nullptr;
  const int code = sqlite3_prepare_v2(db_, sql.c_str(), -1, &prepared, nullptr);
  // Text holding no statement, such as a lone comment, prepares with SQLITE_OK and a null
  // statement; it is refused here and never cached.
  if (code != SQLITE_OK || prepared == nullptr) fail(code, sql);
  cache_.emplace(sql, prepared);
  return prepared;
}

void SQLiteDatabase::bind(sqlite3_stmt* prepared, std::span<const SQLValue> arguments,
                          const std::string& sql) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // SQLite numbers parameters from 1, so arguments[0] fills the first placeholder.
    const int index = static_cast<int>(i) + 1;
    const int code = std::visit(
        [&](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::int64_t>) {
            return sqlite3_bind_int64(prepared, index, value);
          } else if constexpr (std::is_same_v<T, double>) {
            return sqlite3_bind_double(prepared, index, value);
          } else if constexpr (std::is_same_v<T, std::string>) {
            // SQLITE_TRANSIENT makes SQLite copy the text at once, since the string from
            // withoutNul is gone when this statement ends.
            return sqlite3_bind_text(prepared, index, withoutNul(value).c_str(), -1, SQLITE_TRANSIENT);
          } else {
            return sqlite3_bind_null(prepared, index);
          }
        },
        arguments[i].storage());
    if (code != SQLITE_OK) fail(code, sql);
  }
}

SQLiteDatabase::Cursor::Cursor(SQLiteDatabase& database, const std::string& sql,
                               std::span<const SQLValue> arguments)
    : database_(database), sql_(sql), statement_(database.statement(sql)) {
  // A throwing constructor gets no destructor call, so the cached statement is cleaned here, or
  // its partial bindings would stay for the next user.
  try {
    database_.bind(statement_, arguments, sql_);
  } catch (...) {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    throw;
  }
}

// Resetting ends the statement's hold on the database but keeps its bindings, so these are cleared
// separately; a parameter left unbound next time then reads as NULL.
SQLiteDatabase::Cursor::~Cursor() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

bool SQLiteDatabase::Cursor::step() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  database_.fail(code, sql_);
}

std::int64_t SQLiteDatabase::run(const std::string& sql, std::span<const SQLValue> arguments) {
  std::lock_guard guard(lock_);
  Cursor cursor(*this, sql, arguments);
  cursor.step();  // a statement that answers with a row succeeds after its first step
  // The count is read before the cursor's destructor runs; a statement that changes no rows by
  // nature, such as a SELECT, leaves the earlier count standing.
  return sqlite3_changes64(db_);
}

std::int64_t SQLiteDatabase::lastInsertID() const {
  std::lock_guard guard(lock_);
  return sqlite3_last_insert_rowid(db_);
}

// A COMMIT that fails as busy leaves the transaction open, and the next BEGIN would then fail.
// transaction() sets depth_ to 0 before calling this, so its own handler does not roll back a
// second time.
void SQLiteDatabase::commitOrRollBack() {
  try {
    exec("COMMIT");
  } catch (...) {
    rollBackQuietly();
    throw;
  }
}

// Swallows the PortfolioError of a failed ROLLBACK so that the caller can rethrow the error that
// led here.
void SQLiteDatabase::rollBackQuietly() {
  try {
    exec("ROLLBACK");
  } catch (const PortfolioError&) {
    // Nothing is open any more (the library may have rolled back already).
  }
}

}  // namespace tavimond
