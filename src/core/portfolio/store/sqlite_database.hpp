#pragma once

// The one connection to the portfolio database file: a small class over the SQLite C library. It runs
// SQL text with positional parameters, reads rows, keeps every prepared statement for reuse (keyed by
// its exact text, never evicted) and runs bodies inside transactions that nest without savepoints: an
// inner call runs its body inside the outermost transaction, whose failure rolls back all of it.
//
// Every failure of the library is thrown as `PortfolioError` (the sqlite case) with the library's
// result code, its message and the SQL text that failed ("open" for a failure to open the file). The
// connection stays usable after any failure: the statement is reset and its bindings cleared, a failed
// outermost transaction is rolled back.
//
// Thread-safe: every operation holds one recursive lock for its whole duration, and a transaction holds
// it for its whole body, so a body may call the other operations on its own thread while other threads
// wait. Row functions of `query` only read the row; they never call back into the database.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tavimond {

// One positional parameter: a 64-bit integer, a double, a text or NULL. A text is bound as UTF-8 with
// every NUL character removed; the empty text stays the empty text, never NULL.
class SQLValue {
 public:
  using Storage = std::variant<std::int64_t, double, std::string, std::monostate>;

  SQLValue() : value_(std::monostate{}) {}  // NULL
  SQLValue(std::nullptr_t) : value_(std::monostate{}) {}
  template <std::signed_integral T>
  SQLValue(T value) : value_(static_cast<std::int64_t>(value)) {}
  SQLValue(double value) : value_(value) {}
  SQLValue(std::string value) : value_(std::move(value)) {}
  SQLValue(std::string_view value) : value_(std::string(value)) {}
  SQLValue(const char* value) : value_(std::string(value)) {}

  static SQLValue opt(const std::optional<std::string>& value) {
    return value ? SQLValue(*value) : SQLValue();
  }
  static SQLValue opt(const std::optional<std::int64_t>& value) {
    return value ? SQLValue(*value) : SQLValue();
  }

  const Storage& storage() const { return value_; }
  bool isNull() const { return std::holds_alternative<std::monostate>(value_); }
  friend bool operator==(const SQLValue&, const SQLValue&) = default;

 private:
  Storage value_;
};

// The current row of a statement being stepped; valid only during the row function's call. Columns are
// zero-based. NULL reads as 0, 0.0 or the empty text; the opt readers give nothing for NULL. Text that
// is not well-formed UTF-8 (written by another program) reads with U+FFFD for the bad bytes.
class SQLRow {
 public:
  explicit SQLRow(sqlite3_stmt* statement) : statement_(statement) {}

  std::int64_t integer(int column) const;
  double real(int column) const;
  bool isNull(int column) const;
  std::string text(int column) const;
  std::optional<std::string> optText(int column) const;
  std::optional<std::int64_t> optInteger(int column) const;

 private:
  sqlite3_stmt* statement_;
};

class SQLiteDatabase {
 public:
  // Opens or creates the file (":memory:" gives a private in-memory database) read-write in serialized
  // mode, with a busy timeout of 5 s, foreign keys enforced, a write-ahead journal and synchronous
  // NORMAL.
  explicit SQLiteDatabase(const std::string& path);
  ~SQLiteDatabase();
  SQLiteDatabase(const SQLiteDatabase&) = delete;
  SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

  // Runs SQL text that may hold several statements, without parameters and without reading rows.
  void exec(const std::string& sql);

  // Runs one statement (stepped once) and returns the connection's change count: the rows changed by
  // the most recent completed insert, update or delete.
  std::int64_t run(const std::string& sql, std::span<const SQLValue> arguments);
  std::int64_t run(const std::string& sql, std::initializer_list<SQLValue> arguments = {}) {
    return run(sql, std::span<const SQLValue>(arguments.begin(), arguments.size()));
  }

  // Runs one statement and returns the row function's value for every row, in order.
  template <class RowFunction>
  auto query(const std::string& sql, std::span<const SQLValue> arguments, RowFunction&& rowFunction)
      -> std::vector<std::invoke_result_t<RowFunction&, const SQLRow&>>;
  template <class RowFunction>
  auto query(const std::string& sql, std::initializer_list<SQLValue> arguments, RowFunction&& rowFunction) {
    return query(sql, std::span<const SQLValue>(arguments.begin(), arguments.size()),
                 std::forward<RowFunction>(rowFunction));
  }

  // Runs one statement and calls the row function (returning nothing) for every row, in order.
  template <class RowFunction>
  void forEachRow(const std::string& sql, std::span<const SQLValue> arguments, RowFunction&& rowFunction);

  // The row identifier of the last successful insert on this connection.
  std::int64_t lastInsertID() const;

  // Runs the body in a transaction ("BEGIN IMMEDIATE" when `immediate`, else "BEGIN") and returns its
  // result. Inside an open transaction the body just runs. A body that throws rolls the outermost
  // transaction back and its error is rethrown; a failing COMMIT is rolled back and thrown.
  template <class Body>
  auto transaction(bool immediate, Body&& body) -> std::invoke_result_t<Body&>;

 private:
  // A cached statement with its arguments bound, reset and cleared when the cursor goes away.
  class Cursor {
   public:
    Cursor(SQLiteDatabase& database, const std::string& sql, std::span<const SQLValue> arguments);
    ~Cursor();
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    // True for a row, false when the statement is done; throws any other result.
    bool step();
    sqlite3_stmt* statement() const { return statement_; }

   private:
    SQLiteDatabase& database_;
    const std::string& sql_;
    sqlite3_stmt* statement_;
  };

  sqlite3_stmt* statement(const std::string& sql);
  void bind(sqlite3_stmt* statement, std::span<const SQLValue> arguments, const std::string& sql);
  [[noreturn]] void fail(int code, const std::string& sql) const;
  void commitOrRollBack();
  void rollBackQuietly();

  sqlite3* db_ = nullptr;
  mutable std::recursive_mutex lock_;
  std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
  int depth_ = 0;
};

template <class RowFunction>
auto SQLiteDatabase::query(const std::string& sql, std::span<const SQLValue> arguments,
                           RowFunction&& rowFunction)
    -> std::vector<std::invoke_result_t<RowFunction&, const SQLRow&>> {
  std::lock_guard guard(lock_);
  Cursor cursor(*this, sql, arguments);
  std::vector<std::invoke_result_t<RowFunction&, const SQLRow&>> values;
  const SQLRow row(cursor.statement());
  while (cursor.step()) values.push_back(rowFunction(row));
  return values;
}

template <class RowFunction>
void SQLiteDatabase::forEachRow(const std::string& sql, std::span<const SQLValue> arguments,
                                RowFunction&& rowFunction) {
  std::lock_guard guard(lock_);
  Cursor cursor(*this, sql, arguments);
  const SQLRow row(cursor.statement());
  while (cursor.step()) rowFunction(row);
}

template <class Body>
auto SQLiteDatabase::transaction(bool immediate, Body&& body) -> std::invoke_result_t<Body&> {
  std::lock_guard guard(lock_);
  if (depth_ >= 1) return body();
  exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
  depth_ = 1;
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
      body();
      depth_ = 0;
      commitOrRollBack();
    } else {
      auto result = body();
      depth_ = 0;
      commitOrRollBack();
      return result;
    }
  } catch (...) {
    if (depth_ != 0) {  // the body threw; a failed COMMIT has already been rolled back
      depth_ = 0;
      rollBackQuietly();
    }
    throw;
  }
}

}  // namespace tavimond
