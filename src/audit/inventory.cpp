/*
 * Splits CSV text into a header and rows, then indexes one column of them so that a value can be
 * looked up by its NFC form. parseCsv makes a single pass over the bytes as a small state machine,
 * and checks the header and the row widths only once all records are collected. Its result feeds
 * inventoryOf, whose map rowsMatching searches; both normalize the same way, without which one
 * name in two Unicode forms would not match.
 */
#include "audit/inventory.h"

#include "audit/text_lines.h"
#include "outcome/shown.h"
#include "platform/unicode.h"

namespace kv::audit {

std::variant<Csv, Error> parseCsv(std::string_view text) {
  if (std::optional<std::int64_t> notUtf8 = firstLineNotUtf8(text)) {
    return Error{*notUtf8, "this line is not UTF-8 text"};
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

  std::vector<std::vector<std::string>> records;
  // The line each record starts on, parallel to `records`: a quoted field may span lines, so a
  // record's index does not give its line.
  std::vector<std::int64_t> recordLines;
  std::vector<std::string> record;
  std::string field;
  std::int64_t line = 1, recordLine = 1;
  bool quoted = false;      // inside a quoted field
  bool afterQuote = false;  // a quoted field just closed
  bool fieldStarted = false;
  auto endField = [&] {
    record.push_back(std::move(field));
    field.clear();
    afterQuote = fieldStarted = false;
  };
  auto endRecord = [&] {
    endField();
    records.push_back(std::move(record));
    recordLines.push_back(recordLine);
    record.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        // A doubled quote stands for one and the field goes on: "a""b" yields a"b. The second
        // quote is skipped here, or it would close the field.
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field.push_back('"');
          ++i;
        } else {
          quoted = false;
          afterQuote = true;
        }
      } else {
        if (c == '\n') ++line;
        field.push_back(c);
      }
      continue;
    }
    if (c == ',') {
      endField();
    } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      // CRLF is one line break. A CR without LF never gets here: it is kept as a character of an
      // unquoted field, and refused after a closing quote.
      if (c == '\r') ++i;
      endRecord();
      recordLine = ++line;
    } else if (afterQuote) {
      return Error{line, "a character follows the closing quote of a field"};
    } else if (c == '"') {
      if (fieldStarted) return Error{line, "a quote inside a field that is not quoted"};
      quoted = fieldStarted = true;
    } else {
      field.push_back(c);
      fieldStarted = true;
    }
  }
  if (quoted) return Error{recordLine, "a quoted field is not closed"};
  // Ends a last record that has no newline after it. For "a," the record already holds one field,
  // so an empty second one is added; after a final newline all three tests are false and nothing
  // is added.
  if (fieldStarted || afterQuote || !record.empty()) endRecord();

  if (records.empty() || (records[0].size() == 1 && records[0][0].empty())) {
    return Error{1, "the header row is empty"};
  }
  Csv csv;
  csv.header = std::move(records[0]);
  // A column named twice would match by whichever comes first, and the other
  // one's cells would be read by nobody.
  for (std::size_t i = 0; i < csv.header.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (csv.header[j] == csv.header[i]) {
        return Error{
            1, "the header names the column '" + outcome::shown(csv.header[i]) + "' twice"};
      }
    }
  }
  for (std::size_t r = 1; r < records.size(); ++r) {
    // A blank line between records counts as one empty field, so it is refused here unless the
    // header has a single column.
    if (records[r].size() != csv.header.size()) {
      return Error{recordLines[r], "this row has " + std::to_string(records[r].size()) +
                                          " fields, the header " +
                                          std::to_string(csv.header.size())};
    }
    csv.rows.push_back(std::move(records[r]));
  }
  return csv;
}

std::variant<Inventory, std::string> inventoryOf(const Csv& csv, const std::string& column) {
  std::size_t index = csv.header.size();
  for (std::size_t i = 0; i < csv.header.size(); ++i) {
    if (csv.header[i] == column) {
      index = i;
      break;
    }
  }
  if (index == csv.header.size()) {
    std::string columns;
    for (const std::string& name : csv.header) {
      columns += (columns.empty() ? "'" : ", '") + outcome::shown(name) + "'";
    }
    return "it has no column '" + outcome::shown(column) + "' (its columns: " + columns + ")";
  }
  Inventory inventory;
  inventory.column = column;
  for (std::size_t r = 0; r < csv.rows.size(); ++r) {
    // In range because parseCsv lets through only rows as wide as the header.
    const std::string& value = csv.rows[r][index];
    inventory.values.push_back(value);
    inventory.rowsByValue[unicode::toNfc(value)].push_back(static_cast<std::int64_t>(r + 1));
  }
  return inventory;
}

std::vector<std::int64_t> rowsMatching(const Inventory& inventory, std::string_view value) {
  auto it = inventory.rowsByValue.find(unicode::toNfc(value));
  return it == inventory.rowsByValue.end() ? std::vector<std::int64_t>{} : it->second;
}

}  // namespace kv::audit
