/*
 * Runs the SQLite wrapper on real database files, covering bound values, errors returned as
 * values, transactions and reused statements. Each test gets a file with one empty table from
 * openNew. Results that must succeed go through rowsOf, which turns an error into a test failure,
 * while expected errors are read from the variant directly.
 */
#include "platform/sqlite.h"

#include <gtest/gtest.h>

#include "support/run_binary.h"

namespace kv::sqlite {
namespace {

// EXPECT is used because gtest's ASSERT macros need a function returning void. If open fails,
// std::get throws, so the test cannot go on without a database.
Database openNew() {
  auto opened = open(testing::makeTempDir() + "/db.sqlite", true);
  EXPECT_TRUE(std::holds_alternative<Database>(opened));
  Database db = std::move(std::get<Database>(opened));
  EXPECT_FALSE(exec(db, "CREATE TABLE t (a, b)"));
  return db;
}

// Also wraps inserts, so that a failed one is reported. After an error the caller gets an empty
// vector and runs on, so check the size before indexing.
std::vector<Row> rowsOf(std::variant<std::vector<Row>, Error> result) {
  if (auto* error = std::get_if<Error>(&result)) ADD_FAILURE() << error->message;
  return std::holds_alternative<std::vector<Row>>(result) ? std::get<std::vector<Row>>(result)
                                                          : std::vector<Row>{};
}

// Values are bound, never spliced: SQL inside a value is stored as text, and
// bytes that are not UTF-8 (NUL included) come back exactly.
TEST(Sqlite, BoundValuesComeBackExactly) {
  Database db = openNew();
  // The blob's length is explicit because a plain literal would end at its NUL. The integer is
  // -(2^53 + 1), which a double cannot hold, so a detour through floating point would show.
  const std::vector<Value> values = {
      std::string("x'); DROP TABLE t;--"),
      Blob{std::string("a\0\xff\xfe/\n", 6)},
      std::int64_t{-9007199254740993},
      nullptr,
  };
  for (const Value& v : values) {
    rowsOf(query(db, "INSERT INTO t (a, b) VALUES (?, ?)", {v, std::int64_t{1}}));
  }
  const auto rows = rowsOf(query(db, "SELECT a FROM t ORDER BY rowid"));
  ASSERT_EQ(rows.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(rows[i][0], values[i]) << i;
}

TEST(Sqlite, MisuseIsAnErrorValue) {
  Database db = openNew();
  auto twoStatements = prepare(db, "SELECT 1; DROP TABLE t");
  ASSERT_TRUE(std::holds_alternative<Error>(twoStatements));
  EXPECT_EQ(std::get<Error>(twoStatements).message,
            "cannot prepare a statement: more than one statement");

  // SQLite reads an unbound parameter as NULL, so without the count check b would silently become
  // NULL.
  auto wrongCount = query(db, "INSERT INTO t (a, b) VALUES (?, ?)", {std::int64_t{1}});
  ASSERT_TRUE(std::holds_alternative<Error>(wrongCount));
  EXPECT_EQ(std::get<Error>(wrongCount).message, "cannot bind: 1 values for 2 parameters");

  auto noTable = query(db, "SELECT * FROM missing");
  ASSERT_TRUE(std::holds_alternative<Error>(noTable));
  EXPECT_EQ(std::get<Error>(noTable).message, "cannot prepare a statement: no such table: missing");

  auto notThere = open(testing::makeTempDir() + "/absent.sqlite", false);
  EXPECT_TRUE(std::holds_alternative<Error>(notThere));
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
  Database db = openNew();
  {
    // t is destroyed at the closing brace without a commit, which must undo the insert.
    auto t = Transaction::begin(db);
    ASSERT_TRUE(std::holds_alternative<Transaction>(t));
    rowsOf(query(db, "INSERT INTO t (a) VALUES (?)", {std::string("dropped")}));
  }
  {
    auto t = Transaction::begin(db);
    ASSERT_TRUE(std::holds_alternative<Transaction>(t));
    rowsOf(query(db, "INSERT INTO t (a) VALUES (?)", {std::string("kept")}));
    EXPECT_FALSE(std::get<Transaction>(t).commit());
  }
  const auto rows = rowsOf(query(db, "SELECT a FROM t"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(asText(rows[0][0]), "kept");
}

// A statement prepared once runs again with new values.
TEST(Sqlite, PreparedStatementRunsRepeatedly) {
  Database db = openNew();
  auto prepared = prepare(db, "INSERT INTO t (a) VALUES (?)");
  ASSERT_TRUE(std::holds_alternative<Statement>(prepared));
  // Binds 0, 1 and 2, so the sum and the count are both 3, as is the last rowid in the fresh
  // table.
  for (std::int64_t i = 0; i < 3; ++i) rowsOf(run(std::get<Statement>(prepared), {i}));
  const auto rows = rowsOf(query(db, "SELECT sum(a), count(*) FROM t"));
  EXPECT_EQ(asInteger(rows.at(0).at(0)), 3);
  EXPECT_EQ(asInteger(rows.at(0).at(1)), 3);
  EXPECT_EQ(lastInsertRowid(db), 3);
}

}  // namespace
}  // namespace kv::sqlite
