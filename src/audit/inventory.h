// The asset inventory: a CSV file with a header row, and the matching of its
// rows with certificates by one signed manifest field.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audit/error.h"
namespace kv::audit {

struct Csv {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;  // each as wide as the header
};


// RFC 4180: fields separated by commas, records by CRLF or LF, a field in
// double quotes may hold commas, line breaks and "" for a quote. Cells are
// kept exactly, with no trimming; a UTF-8 byte-order mark before the header
// is dropped. Refused: a line that is not UTF-8, a quote inside an unquoted
// field or after a closing quote, an unterminated quote, an empty header, a
// header that names a column twice, a record whose width differs from the
// header's. A last empty line is not a record.
std::variant<Csv, Error> parseCsv(std::string_view text);

// The inventory as matched: each row's cell of the match column in NFC.
struct Inventory {
  std::string column;
  std::vector<std::string> values;  // data row i (1-based) is values[i - 1], as written
  std::map<std::string, std::vector<std::int64_t>> rowsByValue;  // NFC value -> rows
};

// Absent (with the reason) when `column` is not in the header.
std::variant<Inventory, std::string> inventoryOf(const Csv& csv, const std::string& column);

// The 1-based rows whose cell equals `value` after NFC, exactly otherwise.
std::vector<std::int64_t> rowsMatching(const Inventory& inventory, std::string_view value);

}  // namespace kv::audit
