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
    case Value::Kind::kVerbatim:
      // Only a pretty-printed text meets one here (writeOneLine takes the
      // others): the checked text is read again, to be indented with the rest.
      return Ordered::parse(value.verbatimText(), nullptr, false);
  }
  return nullptr;
}

std::string dumped(const Ordered& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool holdsVerbatim(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kVerbatim:
      return true;
    case Value::Kind::kArray:
      for (const Value& item : value.items()) {
        if (holdsVerbatim(item)) return true;
      }
      return false;
    case Value::Kind::kObject:
      for (const auto& [key, member] : value.members()) {
        if (holdsVerbatim(member)) return true;
      }
      return false;
    default:
      return false;
  }
}

// One line as dump(-1) writes it, with each verbatim text copied in: only
// the containers on the way to one are taken apart, the rest is dumped whole.
void writeOneLine(const Value& value, std::string& out) {
  if (value.kind() == Value::Kind::kVerbatim) {
    out += value.verbatimText();
    return;
  }
  if (!holdsVerbatim(value)) {
    out += dumped(toLibrary(value));
    return;
  }
  if (value.kind() == Value::Kind::kArray) {
    out += '[';
    for (std::size_t i = 0; i < value.items().size(); ++i) {
      if (i > 0) out += ',';
      writeOneLine(value.items()[i], out);
    }
    out += ']';
    return;
  }
  out += '{';
  bool first = true;
  for (const auto& [key, member] : value.members()) {
    if (!first) out += ',';
    first = false;
    out += dumped(Ordered(key));
    out += ':';
    writeOneLine(member, out);
  }
  out += '}';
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

// Reads a text as parse() does, refusing what it refuses, and builds nothing.
class Checker : public nlohmann::json_sax<Ordered> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t value) override {
    return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  bool number_float(number_float_t value, const string_t&) override {
    return std::isfinite(value);
  }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

}  // namespace

// With the replace handler the writer cannot fail on any string; only a
// failed allocation can throw, and the caller's top level reports that.
std::string write(const Value& value, int indent) {
  if (indent < 0) {
    std::string out;
    writeOneLine(value, out);
    return out;
  }
  return toLibrary(value).dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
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

std::optional<Value> verbatim(std::string text, int maxDepth) {
  if (!nestingWithin(text, maxDepth)) return std::nullopt;
  // A line break is valid only between tokens, where a one-line text has
  // none; a NUL nowhere.
  if (text.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos) return std::nullopt;
  try {
    Checker checker;
    if (!Ordered::sax_parse(text.begin(), text.end(), &checker)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  Value value(Value::Kind::kVerbatim);
  value.string_ = std::move(text);
  return value;
}

}  // namespace kv::json
