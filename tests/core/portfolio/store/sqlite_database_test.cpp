/*
 * Tests how SQLiteDatabase binds and reads values, reuses statements, reports failures and runs
 * transactions. Most tests use a private in-memory database; those that must show what reached the
 * disk use a file in a temporary folder and read it back with the separate sqlite3 tool, which
 * sees only committed data. Failures are captured as PortfolioError values so that their code,
 * message and SQL can be compared one by one.
 */
#include "core/portfolio/store/sqlite_database.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/portfolio/portfolio_error.hpp"
#include "core/portfolio/store/sqlite_cli.hpp"
#include "support/temp_dir.hpp"

namespace tavimond {
namespace {

using testing::TempDir;

// One result row as two texts; the defaulted comparison lets a test compare whole result lists at
// once.
struct Column {
  std::string value;
  std::string type;
  friend bool operator==(const Column&, const Column&) = default;
};

// Returns a copy of the error so that it can be examined after the call. Without an error the test
// is marked as failed but goes on with an empty one; exceptions of other types pass through.
PortfolioError caught(const std::function<void()>& action) {
  try {
    action();
  } catch (const PortfolioError& error) {
    return error;
  }
  ADD_FAILURE() << "no PortfolioError";
  return PortfolioError::empty();
}

// Sorting makes the result independent of the order in which the rows were inserted.
std::vector<std::int64_t> values(SQLiteDatabase& db) {
  return db.query("SELECT x FROM t ORDER BY x", {}, [](const SQLRow& row) { return row.integer(0); });
}

TEST(SQLiteDatabase, TextParametersLoseNulOnlyAndEmptyTextIsNotNull) {
  TempDir dir;
  {
    SQLiteDatabase db((dir / "t.sqlite").string());
    db.exec("CREATE TABLE t(x)");
    // The length 3 is needed: built from the literal alone, the string would end at the NUL and
    // hold just "a".
    db.run("INSERT INTO t VALUES(?), (?), (?)", {std::string("a\0b", 3), "", SQLValue()});
  }
  // Read back by another reader: the letters alone, an empty text and a NULL.
  EXPECT_EQ(testing::sqlite3(dir / "t.sqlite", "SELECT quote(x), typeof(x) FROM t ORDER BY rowid;"),
            "'ab'|text\n''|text\nNULL|null\n");
}

TEST(SQLiteDatabase, ReadersOfNullAndEmptyResults) {
  SQLiteDatabase db(":memory:");
  db.exec("CREATE TABLE t(x INTEGER, y TEXT)");
  EXPECT_TRUE(db.query("SELECT x FROM t", {}, [](const SQLRow& row) { return row.integer(0); }).empty());
  db.run("INSERT INTO t VALUES(NULL, NULL)");
  const auto rows = db.query("SELECT x, y FROM t", {}, [](const SQLRow& row) {
    EXPECT_TRUE(row.isNull(0));
    EXPECT_EQ(row.integer(0), 0);
    EXPECT_EQ(row.real(0), 0.0);
    EXPECT_EQ(row.optInteger(0), std::nullopt);
    EXPECT_EQ(row.text(1), "");
    EXPECT_EQ(row.optText(1), std::nullopt);
    return 1;
  });
  // Without this count the expectations in the row reader would prove nothing, as they do not run
  // when no row comes back.
  EXPECT_EQ(rows.size(), 1u);
}

TEST(SQLiteDatabase, TextThatIsNotUtf8ReadsWithReplacementCharacters) {
  SQLiteDatabase db(":memory:");
  const auto texts =
      db.query("SELECT CAST(x'41FF42' AS TEXT)", {}, [](const SQLRow& row) { return row.text(0); });
  // The byte FF cannot occur in UTF-8 and becomes EF BF BD, which is U+FFFD. The literal is split
  // because a hex escape takes every hex digit that follows, so the B would become part of it.
  EXPECT_EQ(texts, std::vector<std::string>{"A\xEF\xBF\xBD"
                                            "B"});
}

TEST(SQLiteDatabase, RunReturnsTheLastChangeCountAlsoForAStatementThatAnswers) {
  SQLiteDatabase db(":memory:");
  db.exec("CREATE TABLE t(x); CREATE TABLE u(y)");
  EXPECT_EQ(db.run("INSERT INTO t VALUES(1), (2), (3)"), 3);
  EXPECT_EQ(db.lastInsertID(), 3);
  EXPECT_EQ(db.run("PRAGMA user_version"), 3);  // yields a row; the count stays that of the insert
  // Of the values 1, 2 and 3, two are greater than 1 and become 12 and 13, hence a count of 2.
  EXPECT_EQ(db.run("UPDATE t SET x = x + 10 WHERE x > ?", {1}), 2);
}

TEST(SQLiteDatabase, AReusedStatementKeepsNoBindingsOrFailureOfAnEarlierCall) {
  SQLiteDatabase db(":memory:");
  const auto pair = [](const SQLRow& row) {
    return Column{row.text(0), row.isNull(1) ? "null" : row.text(1)};
  };
  EXPECT_EQ(db.query("SELECT ?, ?", {1, "x"}, pair), (std::vector<Column>{{"1", "x"}}));
  // The same SQL with one value fewer: the second placeholder must read as NULL, not as the "x"
  // bound by the call before.
  EXPECT_EQ(db.query("SELECT ?, ?", {2}, pair), (std::vector<Column>{{"2", "null"}}));

  // A step that fails leaves the statement reset for the next call.
  const std::string sql = "SELECT json_extract(?, '$.a')";
  const auto read = [](const SQLRow& row) { return row.integer(0); };
  const PortfolioError error = caught([&] { db.query(sql, {"not json"}, read); });
  EXPECT_EQ(error.kind(), PortfolioError::Kind::sqlite);
  EXPECT_EQ(error.sql(), sql);
  EXPECT_EQ(error.message(), "malformed JSON");
  EXPECT_EQ(db.query(sql, {R"({"a": 7})"}, read), std::vector<std::int64_t>{7});
}

TEST(SQLiteDatabase, FailuresCarryTheLibraryCodeMessageAndSql) {
  TempDir dir;
  // The parent folder does not exist, and opening must not create it. As no statement is involved,
  // "open" stands in the place of the SQL.
  const PortfolioError open = caught([&] { SQLiteDatabase db((dir / "missing" / "t.sqlite").string()); });
  EXPECT_EQ(open.code(), 14);  // SQLITE_CANTOPEN
  EXPECT_EQ(open.message(), "unable to open database file");
  EXPECT_EQ(open.sql(), "open");
  EXPECT_EQ(std::string(open.what()), "The portfolio database reported: unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

  SQLiteDatabase db(":memory:");
  const PortfolioError prepare = caught([&] { db.run("SELEC 1"); });
  EXPECT_EQ(prepare.code(), 1);
  EXPECT_EQ(prepare.message(), "near \"SELEC\": syntax error");
  EXPECT_EQ(prepare.sql(), "SELEC 1");
  // The first statement succeeds and the second fails, so an error in a later statement of the
  // same text is reported too.
  const PortfolioError exec = caught([&] { db.exec("CREATE TABLE t(x); CREATE TABLE t(x)"); });
  EXPECT_EQ(exec.code(), 1);
  EXPECT_EQ(exec.message(), "table t already exists");
}

TEST(SQLiteDatabase, AThrowingBodyLeavesNothingAndTheConnectionUsable) {
  TempDir dir;
  SQLiteDatabase db((dir / "t.sqlite").string());
  db.exec("CREATE TABLE t(x)");
  EXPECT_THROW(db.transaction(true,
                              [&] {
                                db.run("INSERT INTO t VALUES(1)");
                                throw std::runtime_error("body");
                              }),
               std::runtime_error);
  // The tool would also count 0 while the transaction was still open; the transactions that follow
  // show that it has ended.
  EXPECT_EQ(testing::sqlite3(dir / "t.sqlite", "SELECT count(*) FROM t;"), "0\n");
  // The next transaction begins afresh: its failure is rolled back too.
  EXPECT_THROW(db.transaction(false,
                              [&] {
                                db.run("INSERT INTO t VALUES(2)");
                                db.run("INSERT INTO nowhere VALUES(2)");
                              }),
               PortfolioError);
  EXPECT_TRUE(values(db).empty());
  // transaction hands back what its body returns, here the count of one inserted row.
  EXPECT_EQ(db.transaction(true, [&] { return db.run("INSERT INTO t VALUES(3)"); }), 1);
  EXPECT_EQ(values(db), std::vector<std::int64_t>{3});
}

TEST(SQLiteDatabase, NestedTransactionsRunInTheOutermostOne) {
  SQLiteDatabase db(":memory:");
  db.exec("CREATE TABLE t(x)");
  db.transaction(true, [&] {
    db.run("INSERT INTO t VALUES(1)");
    // No second BEGIN (which the library would refuse), and no rollback of the inner part alone.
    try {
      db.transaction(true, [&] {
        db.run("INSERT INTO t VALUES(2)");
        throw std::runtime_error("inner");
      });
    } catch (const std::runtime_error&) {
    }
    db.run("INSERT INTO t VALUES(3)");
  });
  // The 2 is kept: the inner exception was caught inside the outer body, so the outer transaction
  // went on and committed all three rows.
  EXPECT_EQ(values(db), (std::vector<std::int64_t>{1, 2, 3}));

  // An inner failure that reaches the outermost transaction rolls back all of it.
  EXPECT_THROW(db.transaction(true,
                              [&] {
                                db.run("INSERT INTO t VALUES(4)");
                                // The inner call ends without an error, yet it must not commit by
                                // itself: the later throw takes away both 4 and 5.
                                db.transaction(true, [&] { db.run("INSERT INTO t VALUES(5)"); });
                                throw std::runtime_error("outer");
                              }),
               std::runtime_error);
  EXPECT_EQ(values(db), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST(SQLiteDatabase, AFailingCommitIsReportedAfterARollback) {
  TempDir dir;
  SQLiteDatabase db((dir / "t.sqlite").string());
  db.exec(
      "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
      "CREATE TABLE child(p REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
  // A deferred constraint lets both inserts succeed and fails the COMMIT, since no parent has the
  // id 99. SQLite leaves the transaction open after such a failure, so an explicit rollback is
  // needed before another can begin. The test also relies on the connection enforcing foreign
  // keys, which SQLite does not do by default.
  const PortfolioError error = caught([&] {
    db.transaction(true, [&] {
      db.run("INSERT INTO parent VALUES(1)");
      db.run("INSERT INTO child VALUES(99)");  // checked only at COMMIT
    });
  });
  EXPECT_EQ(error.code(), 19);  // SQLITE_CONSTRAINT
  EXPECT_EQ(error.message(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(error.sql(), "COMMIT");
  EXPECT_EQ(testing::sqlite3(dir / "t.sqlite", "SELECT count(*) FROM parent;"), "0\n");
  // Rolled back: a new transaction can begin and commit.
  db.transaction(true, [&] { db.run("INSERT INTO parent VALUES(2)"); });
  EXPECT_EQ(testing::sqlite3(dir / "t.sqlite", "SELECT id FROM parent;"), "2\n");
}

TEST(SQLiteDatabase, TransactionsOfSeveralThreadsDoNotInterleave) {
  SQLiteDatabase db(":memory:");
  db.exec("CREATE TABLE t(x INTEGER UNIQUE)");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // Each transaction reads the largest value and inserts the next one, starting at 1 in the
        // empty table. If two threads on this shared connection interleaved, both could read the
        // same maximum, and UNIQUE would refuse the second insert.
        db.transaction(true, [&] {
          const auto top = db.query("SELECT coalesce(max(x), 0) FROM t", {},
                                    [](const SQLRow& row) { return row.integer(0); });
          db.run("INSERT INTO t VALUES(?)", {top.front() + 1});
        });
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const auto all = values(db);
  // Four threads with 200 rounds each make 800 rows. With distinct values from 1 up and a largest
  // value of 800, no number was skipped.
  ASSERT_EQ(all.size(), 800u);
  EXPECT_EQ(all.back(), 800);
}

}  // namespace
}  // namespace tavimond
