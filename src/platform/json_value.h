// A JSON document tree in plain types, for the machine-readable outputs and
// the messages between the batch tool's processes. Written and read over
// nlohmann-json; nothing here includes its header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::json {

class Value {
 public:
  // kVerbatim: a JSON text checked once by verbatim() and written back as it
  // is, for a document that is only passed through (no tree is built).
  enum class Kind { kNull, kBool, kInteger, kNumber, kString, kArray, kObject, kVerbatim };

  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : kind_(Kind::kBool), bool_(b) {}
  Value(int i) : kind_(Kind::kInteger), integer_(i) {}
  Value(std::int64_t i) : kind_(Kind::kInteger), integer_(i) {}
  Value(double d) : kind_(Kind::kNumber), number_(d) {}
  Value(std::string s) : kind_(Kind::kString), string_(std::move(s)) {}
  Value(std::string_view s) : kind_(Kind::kString), string_(s) {}
  Value(const char* s) : kind_(Kind::kString), string_(s) {}

  static Value array() { return Value(Kind::kArray); }
  static Value object() { return Value(Kind::kObject); }

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::kNull; }

  // Accessors give the default (false, 0, "", empty) for a value of another
  // kind, so a reader of a foreign message can never read out of bounds.
  bool asBool() const { return kind_ == Kind::kBool && bool_; }
  std::int64_t asInteger() const { return kind_ == Kind::kInteger ? integer_ : 0; }
  double asNumber() const {
    return kind_ == Kind::kNumber ? number_
                                  : (kind_ == Kind::kInteger ? static_cast<double>(integer_) : 0);
  }
  const std::string& asString() const { return kind_ == Kind::kString ? string_ : empty_; }
  // The text of a kVerbatim value; empty for any other kind.
  const std::string& verbatimText() const { return kind_ == Kind::kVerbatim ? string_ : empty_; }
  const std::vector<Value>& items() const { return items_; }
  const std::vector<std::pair<std::string, Value>>& members() const { return members_; }

  // Array: appends. A null value turns into an array first.
  Value& push(Value v) {
    if (kind_ == Kind::kNull) kind_ = Kind::kArray;
    items_.push_back(std::move(v));
    return items_.back();
  }

  // Object: replaces the member named `key` or appends it, so member order is
  // the order of first insertion. A null value turns into an object first.
  Value& set(std::string_view key, Value v) {
    if (kind_ == Kind::kNull) kind_ = Kind::kObject;
    for (auto& [k, existing] : members_) {
      if (k == key) return existing = std::move(v);
    }
    members_.emplace_back(std::string(key), std::move(v));
    return members_.back().second;
  }

  // Object: appends the member without looking for one of the same name, for
  // a caller that knows its keys are distinct (a thousand-field object is then
  // built in linear time). A null value turns into an object first.
  Value& append(std::string key, Value v) {
    if (kind_ == Kind::kNull) kind_ = Kind::kObject;
    members_.emplace_back(std::move(key), std::move(v));
    return members_.back().second;
  }

  // Object: the value of the member at `position` (in members() order)
  // replaced, its name kept. `position` must be below members().size().
  Value& replaceMember(std::size_t position, Value v) {
    return members_.at(position).second = std::move(v);
  }

  // The member named `key`, or nullptr (also for a value that is not an object).
  const Value* find(std::string_view key) const {
    for (const auto& [k, v] : members_) {
      if (k == key) return &v;
    }
    return nullptr;
  }

  // The member's string, or absent when there is no such member or it is not a string.
  std::optional<std::string> findString(std::string_view key) const {
    const Value* v = find(key);
    if (v == nullptr || v->kind() != Kind::kString) return std::nullopt;
    return v->asString();
  }

 private:
  friend std::optional<Value> verbatim(std::string text, int maxDepth);
  explicit Value(Kind kind) : kind_(kind) {}
  static inline const std::string empty_;

  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  std::int64_t integer_ = 0;
  double number_ = 0;
  std::string string_;
  std::vector<Value> items_;
  std::vector<std::pair<std::string, Value>> members_;
};

// One JSON text, members in their order. `indent` < 0 writes one line with no
// white space; otherwise pretty-printed with that many spaces (a kVerbatim
// value inside is written as it is either way). Bytes in a
// string that are not well-formed UTF-8 are written as U+FFFD, so the output
// is always valid UTF-8 JSON whatever a document put into a value; control
// characters, quotes and backslashes are escaped.
std::string write(const Value& value, int indent = -1);

// Parses exactly one JSON text. Absent on any syntax error, ill-formed UTF-8,
// nesting deeper than `maxDepth`, or a number that is neither a signed 64-bit
// integer nor a finite double. Never throws. A repeated member name keeps the
// last value.
std::optional<Value> parse(std::string_view text, int maxDepth = 64);

// The value of the member `key` of the object `text`, exactly as it is written
// there, so that it can be copied into another text without being read and
// written again. Absent when the top level of `text` is not an object holding
// `key` exactly once, or has a member name with an escape in it (which could
// spell `key` another way). For a text that parse() accepted: it does not
// check the syntax.
std::optional<std::string_view> memberText(std::string_view text, std::string_view key);

// `text` as a kVerbatim value, after checking that it is exactly one JSON
// text that parse() would accept, written on one line (no line break outside
// a string, where JSON allows none): so writing it back as it is keeps every
// output one valid line. Absent otherwise. Costs a reading of the text, not
// the building of its tree.
std::optional<Value> verbatim(std::string text, int maxDepth = 64);

}  // namespace kv::json
