// The JSON tree over nlohmann-json's ordered document, used only to write and
// read whole texts; the tree itself is ours.
#include <cmath>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/json_value.h"

namespace kv::json {
namespace {

using Ordered = nlohmann::ordered_json;

Ordered toLibrary(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull:
      return nullptr;
    case Value::Kind::kBool:
      return value.asBool();
    case Value::Kind::kInteger:
      return value.asInteger();
    case Value::Kind::kNumber:
      // JSON has no NaN or infinity; null is what a reader can still parse.
      if (!std::isfinite(value.asNumber())) return nullptr;
      return value.asNumber();
    case Value::Kind::kString:
      return value.asString();
    case Value::Kind::kArray: {
      Ordered array = Ordered::array();
      for (const Value& item : value.items()) array.push_back(toLibrary(item));
      return array;
    }
    case Value::Kind::kObject: {
      Ordered object = Ordered::object();
      for (const auto& [key, member] : value.members()) object[key] = toLibrary(member);
      return object;
    }
  }
  return nullptr;
}

// The deepest nesting of brackets outside strings, counted before the library
// builds anything, so a hostile text cannot make conversion recurse deeply.
bool nestingWithin(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// The end of the string that opens at text[start] (one past its closing
// quote), or text.size() when it does not close.
std::size_t endOfString(std::string_view text, std::size_t start) {
  for (std::size_t i = start + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

// The end of the value that starts at text[start].
std::size_t endOfValue(std::string_view text, std::size_t start) {
  if (start >= text.size()) return start;
  if (text[start] == '"') return endOfString(text, start);
  if (text[start] != '{' && text[start] != '[') {
    const std::size_t end = text.find_first_of(",}] \t\r\n", start);
    return end == std::string_view::npos ? text.size() : end;
  }
  int depth = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = endOfString(text, i) - 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return text.size();
}

std::size_t afterSpace(std::string_view text, std::size_t i) {
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) {
    ++i;
  }
  return i;
}

// Builds our tree straight from the library's parse events, with no document
// of the library's own in between: a worker's message is read once. A member
// name seen again in the same object replaces the earlier value in place, as
// set() would, but found through a table, so a hostile object of many
// members costs no more than its size.
class TreeBuilder : public nlohmann::json_sax<Ordered> {
 public:
  Value root;

  bool null() override { return add(Value()); }
  bool boolean(bool value) override { return add(Value(value)); }
  bool number_integer(number_integer_t value) override {
    return add(Value(static_cast<std::int64_t>(value)));
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    return add(Value(static_cast<std::int64_t>(value)));
  }
  bool number_float(number_float_t value, const string_t&) override {
    if (!std::isfinite(value)) return false;
    return add(Value(static_cast<double>(value)));
  }
  bool string(string_t& value) override { return add(Value(std::move(value))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Value::object()); }
  bool key(string_t& name) override {
    key_ = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Open {
    Value* value;
    std::unordered_map<std::string, std::size_t> members;  // name -> position, objects only
  };

  // Places `v` in the innermost open container (or as the root) and returns
  // where it now lives. Only the innermost container grows while it is open,
  // so the addresses kept for the outer ones stay valid.
  Value* place(Value v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Open& top = stack_.back();
    if (top.value->kind() == Value::Kind::kArray) return &top.value->push(std::move(v));
    auto [it, inserted] = top.members.emplace(key_, top.value->members().size());
    if (!inserted) return &top.value->replaceMember(it->second, std::move(v));
    return &top.value->append(key_, std::move(v));
  }
  bool add(Value v) {
    place(std::move(v));
    return true;
  }
  bool open(Value container) {
    stack_.push_back({place(std::move(container)), {}});
    return true;
  }
  bool close() {
    if (stack_.empty()) return false;
    stack_.pop_back();
    return true;
  }

  std::vector<Open> stack_;
  std::string key_;
};

}  // namespace

// With the replace handler the writer cannot fail on any string; only a
// failed allocation can throw, and the caller's top level reports that.
std::string write(const Value& value, int indent) {
  return toLibrary(value).dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string_view> memberText(std::string_view text, std::string_view key) {
  std::optional<std::string_view> found;
  std::size_t i = afterSpace(text, 0);
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  i = afterSpace(text, i + 1);
  while (i < text.size() && text[i] == '"') {
    const std::size_t nameEnd = endOfString(text, i);
    const std::string_view name = text.substr(i + 1, nameEnd - i - 2);
    // An escaped name may spell `key` in another way: the count would be wrong.
    if (name.find('\\') != std::string_view::npos) return std::nullopt;
    i = afterSpace(text, nameEnd);
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    const std::size_t start = afterSpace(text, i + 1);
    const std::size_t end = endOfValue(text, start);
    if (end <= start || end > text.size()) return std::nullopt;
    if (name == key) {
      if (found) return std::nullopt;
      found = text.substr(start, end - start);
    }
    i = afterSpace(text, end);
    if (i < text.size() && text[i] == ',') i = afterSpace(text, i + 1);
  }
  if (i >= text.size() || text[i] != '}') return std::nullopt;
  return found;
}

std::optional<Value> parse(std::string_view text, int maxDepth) {
  if (!nestingWithin(text, maxDepth)) return std::nullopt;
  // A raw NUL is valid nowhere in JSON, and the library would stop reading at it.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  try {
    TreeBuilder builder;
    if (!Ordered::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
    return std::move(builder.root);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace kv::json
