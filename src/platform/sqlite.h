// An SQLite database in plain types, for the batch tool's register. Implemented
// over the SQLite C library; nothing here includes its header.
//
// Values reach a statement only as bound parameters: there is no function that
// puts a value into the text of a statement, so a value from a document can
// never become SQL.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kv::sqlite {

// What went wrong, with the library's message and the call it came from, e.g.
// "cannot prepare a statement: no such table: runs".
struct Error {
  int code = 0;  // the library's primary result code
  std::string message;
};

// Bytes kept exactly as given, with no text encoding assumed (file paths may
// hold any byte but NUL).
struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};

// One parameter or one column. A text is stored as the bytes given.
using Value = std::variant<std::nullptr_t, std::int64_t, std::string, Blob>;
using Row = std::vector<Value>;

struct Connection;  // opaque; only `open` makes one
struct ConnectionCloser {
  void operator()(Connection* connection) const;
};
using Database = std::unique_ptr<Connection, ConnectionCloser>;

struct PreparedStatement;  // opaque; only `prepare` makes one
struct StatementFinalizer {
  void operator()(PreparedStatement* statement) const;
};
using Statement = std::unique_ptr<PreparedStatement, StatementFinalizer>;

// Opens (and with `create`, creates) the database file at `path`. Extended
// result codes are on; the file is never opened as a URI.
std::variant<Database, Error> open(const std::string& path, bool create);

// Opens the database file at `path` for reading only: no statement through
// this connection can change the file.
std::variant<Database, Error> openReadOnly(const std::string& path);

// How long a statement waits for another connection's lock before it fails
// with a busy error.
void setBusyTimeout(Database& db, std::chrono::milliseconds timeout);

// Runs fixed SQL with no values (schema, pragmas, BEGIN/COMMIT); several
// statements may be separated by semicolons.
std::optional<Error> exec(Database& db, std::string_view sql);

// Compiles one statement whose values are `?` placeholders.
std::variant<Statement, Error> prepare(Database& db, std::string_view sql);

// Binds `values` to placeholders 1..n after resetting the statement and
// clearing earlier bindings. A count other than the statement's is an error.
std::optional<Error> bind(Statement& statement, const std::vector<Value>& values);

enum class Step { kRow, kDone };
std::variant<Step, Error> step(Statement& statement);

// Column reads of the current row; `index` is 0-based. An index out of range
// reads as null.
int columnCount(const Statement& statement);
Value column(const Statement& statement, int index);

// Binds `values`, steps to the end and returns every row. The statement can be
// run again afterwards.
std::variant<std::vector<Row>, Error> run(Statement& statement, const std::vector<Value>& values);

// prepare + run, for a statement used once.
std::variant<std::vector<Row>, Error> query(Database& db, std::string_view sql,
                                            const std::vector<Value>& values = {});

// The rowid of the last row inserted through this connection.
std::int64_t lastInsertRowid(Database& db);

// A transaction that rolls back unless committed. `begin` fails when the
// database is locked for longer than the busy timeout.
class Transaction {
 public:
  static std::variant<Transaction, Error> begin(Database& db);
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  std::optional<Error> commit();

 private:
  explicit Transaction(Database& db) : db_(&db) {}
  Database* db_;
};

// Reads of a column value as the type expected; the default for another type.
std::int64_t asInteger(const Value& value);
std::string asText(const Value& value);  // a text's or a blob's bytes
bool isNull(const Value& value);

}  // namespace kv::sqlite
