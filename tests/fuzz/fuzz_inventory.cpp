// The asset inventory CSV over any bytes, matched on its first column.
//
// Input: the CSV file's bytes.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "audit/inventory.h"
#include "fuzz/audit_fuzz_support.h"
#include "fuzz/fuzz_support.h"

using kv::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = kv::audit::parseCsv(text);
  // A refusal is an acceptable result for arbitrary bytes, so only its line number and message are
  // checked. Returning here means std::get below runs only on a parsed Csv.
  if (const auto* error = std::get_if<kv::audit::Error>(&parsed)) {
    kv::fuzz::requireSoundRefusal(*error, text);
    return 0;
  }
  const kv::audit::Csv& csv = std::get<kv::audit::Csv>(parsed);
  // Comes before csv.header[0] is read below, which needs at least one column.
  require(!csv.header.empty(), "a header names a column");
  // The set drops repeats, so a header of a, b, a gives 2 against 3 and fails.
  require(std::set<std::string>(csv.header.begin(), csv.header.end()).size() == csv.header.size(),
          "no column is named twice");
  for (const auto& row : csv.rows) require(row.size() == csv.header.size(), "rows are as wide as the header");
  const auto inventory = kv::audit::inventoryOf(csv, csv.header[0]);
  require(std::holds_alternative<kv::audit::Inventory>(inventory), "a header column is matched");
  const kv::audit::Inventory& rows = std::get<kv::audit::Inventory>(inventory);
  require(rows.values.size() == csv.rows.size(), "every row has its value");
  for (std::size_t i = 0; i < rows.values.size(); ++i) {
    bool found = false;
    // Rows are numbered from 1 and values from 0, so values[0] must list row 1. Rows sharing a
    // value may all be returned, so the loop looks for this row among them.
    for (std::int64_t row : kv::audit::rowsMatching(rows, rows.values[i])) {
      found = found || row == static_cast<std::int64_t>(i + 1);
    }
    require(found, "each row matches its own value");
  }
  return 0;
}
