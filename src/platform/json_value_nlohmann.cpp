// The JSON tree over nlohmann-json's ordered document, used only to write and
// read whole texts; the tree itself is ours.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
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

// The length of the UTF-8 scalar of two to four bytes at `at`, or 0 where
// the bytes there are not one, well-formed: no overlong form, no surrogate,
// nothing above U+10FFFF (what the library's writer checks).
std::size_t multiByteLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size() || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
  }
  return length;
}

// Whether `text` is well-formed UTF-8.
bool isWellFormedUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = multiByteLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// A string as dump() writes it. Well-formed UTF-8, nearly every string the
// outputs hold (reports, paths, digests), is escaped here a stretch at a
// time, its characters beyond ASCII written as they are; any other text goes
// through the library, which replaces what is ill-formed with U+FFFD.
void appendString(std::string& out, const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto plain = [](unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; };
  if (!isWellFormedUtf8(text)) {
    out += dumped(Ordered(text));
    return;
  }
  out += '"';
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t to = from;
    while (to < text.size() && plain(static_cast<unsigned char>(text[to]))) ++to;
    out.append(text, from, to - from);
    if (to == text.size()) break;
    const unsigned char c = static_cast<unsigned char>(text[to]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
        break;
    }
    from = to + 1;
  }
  out += '"';
}

// One line, byte for byte as the library's dump(-1) writes it, with each
// verbatim text copied in as it is.
void writeOneLine(const Value& value, std::string& out) {
  switch (value.kind()) {
    case Value::Kind::kVerbatim:
      out += value.verbatimText();
      return;
    case Value::Kind::kNull:
      out += "null";
      return;
    case Value::Kind::kBool:
      out += value.asBool() ? "true" : "false";
      return;
    case Value::Kind::kInteger: {
      char digits[24];
      const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value.asInteger());
      out.append(digits, end);
      return;
    }
    case Value::Kind::kNumber:
      out += dumped(toLibrary(value));
      return;
    case Value::Kind::kString:
      appendString(out, value.asString());
      return;
    case Value::Kind::kArray:
      out += '[';
      for (std::size_t i = 0; i < value.items().size(); ++i) {
        if (i > 0) out += ',';
        writeOneLine(value.items()[i], out);
      }
      out += ']';
      return;
    case Value::Kind::kObject: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.members()) {
        if (!first) out += ',';
        first = false;
        appendString(out, key);
        out += ':';
        writeOneLine(member, out);
      }
      out += '}';
      return;
    }
  }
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

// Whether `text` is one JSON text that parse() accepts, on one line: read in
// one pass and nothing built, much faster than the library's reader, which
// makes a string of every token. parse() is the reference: the same grammar
// (RFC 8259), the same refusals (ill-formed UTF-8, a lone surrogate escape,
// an integer above the signed 64-bit range that unsigned 64 bits still hold,
// a number that is not finite, nesting deeper than `maxDepth`), and no line
// break, CR or LF, even between tokens.
class OneLineChecker {
 public:
  OneLineChecker(std::string_view text, int maxDepth) : s_(text), maxDepth_(maxDepth) {}

  bool check() {
    skipSpace();
    if (!value(0)) return false;
    skipSpace();
    return at_ == s_.size();
  }

 private:
  bool more() const { return at_ < s_.size(); }
  char peek() const { return s_[at_]; }
  void skipSpace() {
    while (more() && (peek() == ' ' || peek() == '\t')) ++at_;
  }
  bool literal(std::string_view word) {
    if (s_.compare(at_, word.size(), word) != 0) return false;
    at_ += word.size();
    return true;
  }

  bool value(int depth) {
    if (!more()) return false;
    switch (peek()) {
      case '{':
        return container(depth, '}');
      case '[':
        return container(depth, ']');
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool container(int depth, char close) {
    if (depth + 1 > maxDepth_) return false;
    ++at_;
    skipSpace();
    if (more() && peek() == close) {
      ++at_;
      return true;
    }
    for (;;) {
      if (close == '}') {
        if (!more() || peek() != '"' || !string()) return false;
        skipSpace();
        if (!more() || peek() != ':') return false;
        ++at_;
        skipSpace();
      }
      if (!value(depth + 1)) return false;
      skipSpace();
      if (!more()) return false;
      if (peek() == close) {
        ++at_;
        return true;
      }
      if (peek() != ',') return false;
      ++at_;
      skipSpace();
    }
  }

  // Four hex digits after "\u", as a code unit.
  bool hex4(std::uint32_t& unit) {
    if (at_ + 4 > s_.size()) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[at_++];
      unit <<= 4;
      if (c >= '0' && c <= '9') {
        unit |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        unit |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        unit |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  // One UTF-8 scalar of two to four bytes at at_, well-formed (no overlong
  // form, no surrogate, nothing above U+10FFFF).
  bool multiByte() {
    const std::size_t length = multiByteLength(s_, at_);
    if (length == 0) return false;
    at_ += length;
    return true;
  }

  bool string() {
    ++at_;  // the opening quote
    while (more()) {
      const unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!multiByte()) return false;
        continue;
      }
      ++at_;
      if (c != '\\') continue;
      if (!more()) return false;
      const char e = s_[at_++];
      if (e == 'u') {
        std::uint32_t unit = 0;
        if (!hex4(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          std::uint32_t second = 0;
          if (!literal("\\u") || !hex4(second) || second < 0xDC00 || second > 0xDFFF) {
            return false;
          }
        }
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  }

  bool digits() {
    const std::size_t from = at_;
    while (more() && peek() >= '0' && peek() <= '9') ++at_;
    return at_ > from;
  }

  bool number() {
    const std::size_t from = at_;
    const bool negative = more() && peek() == '-';
    if (negative) ++at_;
    if (!more()) return false;
    if (peek() == '0') {
      ++at_;
    } else if (!digits()) {
      return false;
    }
    bool integer = true;
    if (more() && peek() == '.') {
      ++at_;
      if (!digits()) return false;
      integer = false;
    }
    if (more() && (peek() == 'e' || peek() == 'E')) {
      ++at_;
      if (more() && (peek() == '+' || peek() == '-')) ++at_;
      if (!digits()) return false;
      integer = false;
    }
    const std::string_view token = s_.substr(from, at_ - from);
    if (integer) {
      // As the library reads it: a signed 64-bit integer, else (when not
      // negative) an unsigned one, which parse() refuses, else a double.
      std::int64_t signedValue = 0;
      const auto [end, error] =
          std::from_chars(token.data(), token.data() + token.size(), signedValue);
      if (error == std::errc()) return true;
      if (!negative) {
        std::uint64_t unsignedValue = 0;
        const auto [uend, uerror] =
            std::from_chars(token.data(), token.data() + token.size(), unsignedValue);
        if (uerror == std::errc()) return false;
      }
    }
    const std::string copy(token);
    return std::isfinite(std::strtod(copy.c_str(), nullptr));
  }

  std::string_view s_;
  int maxDepth_;
  std::size_t at_ = 0;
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

std::optional<Value> verbatim(std::string text, int maxDepth) {
  if (!OneLineChecker(text, maxDepth).check()) return std::nullopt;
  Value value(Value::Kind::kVerbatim);
  value.string_ = std::move(text);
  return value;
}

}  // namespace kv::json
