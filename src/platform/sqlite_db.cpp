// The database over the SQLite C library. Every call's result is checked; the
// library's messages come back as values and are never printed here.
#include <sqlite3.h>

#include <climits>
#include <string>

#include "platform/sqlite.h"

namespace kv::sqlite {

// Owned through Database, whose deleter closes the handle. The struct exists so the header can
// name a connection type without including sqlite3.h.
struct Connection {
  sqlite3* handle = nullptr;
};

// `db` is borrowed, not owned: bind and step need it to fetch the connection's message when a call
// fails.
struct PreparedStatement {
  sqlite3_stmt* handle = nullptr;
  sqlite3* db = nullptr;
};

void ConnectionCloser::operator()(Connection* connection) const {
  // sqlite3_close_v2 defers the close until every statement is finalized, so
  // the order in which owners go away does not matter.
  if (connection != nullptr) sqlite3_close_v2(connection->handle);
  delete connection;
}

// Finalizing a null handle is a no-op in SQLite, so a statement that failed to compile can be
// destroyed the same way.
void StatementFinalizer::operator()(PreparedStatement* statement) const {
  if (statement != nullptr) sqlite3_finalize(statement->handle);
  delete statement;
}

namespace {

// Must run before another call on the connection replaces its message. With no connection, the
// generic text for the code is used. The mask keeps the primary code: extended 2067 (a unique
// constraint) becomes 19, SQLITE_CONSTRAINT.
Error errorOf(sqlite3* db, int code, const char* what) {
  std::string message = what;
  message += ": ";
  message += db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return Error{code & 0xff, std::move(message)};
}

bool fitsInt(std::size_t size) { return size <= static_cast<std::size_t>(INT_MAX); }

}  // namespace

std::variant<Database, Error> open(const std::string& path, bool create) {
  sqlite3* handle = nullptr;
  // Without the create flag a missing file is an error. NOMUTEX means SQLite does not serialize
  // calls, so two threads must not use one connection at the same time.
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  // Owned before the result is checked, because SQLite usually hands back a handle even when
  // opening fails, and it has to be closed. The error text is copied out before `db` is destroyed.
  Database db(new Connection{handle});
  if (rc != SQLITE_OK) return errorOf(handle, rc, "cannot open the database");
  sqlite3_extended_result_codes(handle, 1);
  return db;
}

std::variant<Database, Error> openReadOnly(const std::string& path) {
  sqlite3* handle = nullptr;
  const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  Database db(new Connection{handle});
  if (rc != SQLITE_OK) return errorOf(handle, rc, "cannot open the database");
  sqlite3_extended_result_codes(handle, 1);
  return db;
}

void setBusyTimeout(Database& db, std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  // Clamped to what the int parameter holds; 0 turns waiting off, so a locked database fails at
  // once.
  sqlite3_busy_timeout(db->handle, ms < 0 ? 0 : (ms > INT_MAX ? INT_MAX : static_cast<int>(ms)));
}

std::optional<Error> exec(Database& db, std::string_view sql) {
  // sqlite3_exec needs NUL-terminated text, which a string_view does not promise.
  const std::string text(sql);
  char* message = nullptr;
  // Stops at the first statement that fails. Those before it keep their effect unless a
  // surrounding transaction is rolled back.
  const int rc = sqlite3_exec(db->handle, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return std::nullopt;
  Error error{rc & 0xff, std::string("cannot run a statement: ") +
                             (message != nullptr ? message : sqlite3_errstr(rc))};
  // The message is allocated by SQLite and must go back through its own allocator; `error` already
  // holds a copy, and freeing null is harmless.
  sqlite3_free(message);
  return error;
}

std::variant<Statement, Error> prepare(Database& db, std::string_view sql) {
  if (!fitsInt(sql.size())) return Error{SQLITE_TOOBIG, "cannot prepare a statement: too long"};
  sqlite3_stmt* handle = nullptr;
  const char* tail = nullptr;
  const int rc =
      sqlite3_prepare_v2(db->handle, sql.data(), static_cast<int>(sql.size()), &handle, &tail);
  Statement statement(new PreparedStatement{handle, db->handle});
  if (rc != SQLITE_OK) return errorOf(db->handle, rc, "cannot prepare a statement");
  // SQLite reports success with a null handle when the text holds only blanks or comments.
  if (handle == nullptr) return Error{SQLITE_MISUSE, "cannot prepare a statement: it is empty"};
  // One statement per call: text after it would be silently ignored.
  for (; tail != nullptr && *tail != '\0'; ++tail) {
    if (*tail != ' ' && *tail != '\n' && *tail != '\t' && *tail != '\r' && *tail != ';') {
      return Error{SQLITE_MISUSE, "cannot prepare a statement: more than one statement"};
    }
  }
  return statement;
}

std::optional<Error> bind(Statement& statement, const std::vector<Value>& values) {
  sqlite3_stmt* s = statement->handle;
  // SQLite refuses to bind to a statement that is midway through its rows. The reset's result only
  // repeats an earlier step's failure, so it is not used.
  sqlite3_reset(s);
  // A reset alone keeps the old bindings.
  sqlite3_clear_bindings(s);
  if (static_cast<std::size_t>(sqlite3_bind_parameter_count(s)) != values.size()) {
    return Error{SQLITE_RANGE, "cannot bind: " + std::to_string(values.size()) + " values for " +
                                   std::to_string(sqlite3_bind_parameter_count(s)) + " parameters"};
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Parameters count from 1, so values[0] goes to index 1.
    const int index = static_cast<int>(i) + 1;
    int rc = SQLITE_OK;
    const Value& v = values[i];
    if (std::holds_alternative<std::nullptr_t>(v)) {
      rc = sqlite3_bind_null(s, index);
    } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
      rc = sqlite3_bind_int64(s, index, *n);
    } else if (const auto* text = std::get_if<std::string>(&v)) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so `values` may be gone by the time the
      // statement is stepped.
      rc = sqlite3_bind_text64(s, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      const std::string& bytes = std::get<Blob>(v).bytes;
      // data() is not null even for an empty string, so an empty Blob is stored as a zero-length
      // blob and not as NULL.
      rc = sqlite3_bind_blob64(s, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return errorOf(statement->db, rc, "cannot bind a value");
  }
  return std::nullopt;
}

std::variant<Step, Error> step(Statement& statement) {
  const int rc = sqlite3_step(statement->handle);
  if (rc == SQLITE_ROW) return Step::kRow;
  if (rc == SQLITE_DONE) return Step::kDone;
  return errorOf(statement->db, rc, "cannot run a statement");
}

int columnCount(const Statement& statement) { return sqlite3_column_count(statement->handle); }

// Returns a copy, which stays valid after the next step or reset invalidates SQLite's own buffers.
Value column(const Statement& statement, int index) {
  sqlite3_stmt* s = statement->handle;
  if (index < 0 || index >= sqlite3_column_count(s)) return nullptr;
  switch (sqlite3_column_type(s, index)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(s, index));
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, index));
      // Asked after the text pointer, since fetching the text may convert it and change the
      // length. Using the length keeps any embedded NUL bytes.
      const int size = sqlite3_column_bytes(s, index);
      return text != nullptr ? std::string(text, static_cast<std::size_t>(size)) : std::string();
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(s, index));
      const int size = sqlite3_column_bytes(s, index);
      // SQLite gives a null pointer for a zero-length blob; it reads back as an empty Blob, still
      // distinct from null.
      return Blob{bytes != nullptr ? std::string(bytes, static_cast<std::size_t>(size)) : ""};
    }
    case SQLITE_FLOAT:
      // The register stores no real numbers; a foreign one reads as its integer part.
      return static_cast<std::int64_t>(sqlite3_column_double(s, index));
    default:
      return nullptr;
  }
}

// A statement that yields no rows, such as a plain INSERT, is done at its first step and gives an
// empty vector. An error midway discards the rows already read.
std::variant<std::vector<Row>, Error> run(Statement& statement, const std::vector<Value>& values) {
  if (auto error = bind(statement, values)) return *error;
  std::vector<Row> rows;
  for (;;) {
    auto stepped = step(statement);
    if (auto* error = std::get_if<Error>(&stepped)) {
      sqlite3_reset(statement->handle);
      return *error;
    }
    if (std::get<Step>(stepped) == Step::kDone) break;
    Row row;
    const int n = columnCount(statement);
    for (int i = 0; i < n; ++i) row.push_back(column(statement, i));
    rows.push_back(std::move(row));
  }
  // Ends the execution, so that the statement does not hold its locks until it is next bound or
  // finalized.
  sqlite3_reset(statement->handle);
  return rows;
}

std::variant<std::vector<Row>, Error> query(Database& db, std::string_view sql,
                                            const std::vector<Value>& values) {
  // `prepared` owns the statement, which is finalized on return; the rows are copies and outlive
  // it.
  auto prepared = prepare(db, sql);
  if (auto* error = std::get_if<Error>(&prepared)) return *error;
  return run(std::get<Statement>(prepared), values);
}

// Gives 0 while this connection has inserted nothing.
std::int64_t lastInsertRowid(Database& db) { return sqlite3_last_insert_rowid(db->handle); }

std::variant<Transaction, Error> Transaction::begin(Database& db) {
  // IMMEDIATE takes the write lock now, so a busy database fails here, before
  // any work, rather than at the first write.
  if (auto error = exec(db, "BEGIN IMMEDIATE")) return *error;
  // Moved into the result; the move nulls the temporary's db_, so its destructor does not roll
  // back what was just begun. The pointer refers to the caller's Database object, which must
  // outlive the transaction and stay in place.
  return Transaction(db);
}

Transaction::~Transaction() {
  // Autocommit is 0 only while a transaction is open. SQLite rolls back by itself after some
  // errors, and a second ROLLBACK would then fail. A destructor has no way to return an error, so
  // the result is dropped.
  if (db_ != nullptr && sqlite3_get_autocommit((*db_)->handle) == 0) exec(*db_, "ROLLBACK");
}

std::optional<Error> Transaction::commit() {
  if (db_ == nullptr) return Error{SQLITE_MISUSE, "cannot commit: no transaction"};
  auto error = exec(*db_, "COMMIT");
  // Cleared only on success: after a failed commit, such as a busy one, the caller may try again,
  // or the destructor rolls back. A second commit after success is a misuse error.
  if (!error) db_ = nullptr;
  return error;
}

// Nothing is parsed: the text "12" gives 0, as null does. Use isNull to tell a missing value from
// a stored 0.
std::int64_t asInteger(const Value& value) {
  const auto* n = std::get_if<std::int64_t>(&value);
  return n != nullptr ? *n : 0;
}

// An integer is not formatted; it gives an empty string, like null.
std::string asText(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* blob = std::get_if<Blob>(&value)) return blob->bytes;
  return {};
}

bool isNull(const Value& value) { return std::holds_alternative<std::nullptr_t>(value); }

}  // namespace kv::sqlite
