// The JSON tree over nlohmann-json's ordered document, used only to write and
// read whole texts; the tree itself is ours.
#include <cmath>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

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

std::optional<Value> fromLibrary(const Ordered& node) {
  switch (node.type()) {
    case nlohmann::json::value_t::null:
      return Value();
    case nlohmann::json::value_t::boolean:
      return Value(node.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return Value(node.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      const auto u = node.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      return Value(static_cast<std::int64_t>(u));
    }
    case nlohmann::json::value_t::number_float: {
      const double d = node.get<double>();
      if (!std::isfinite(d)) return std::nullopt;
      return Value(d);
    }
    case nlohmann::json::value_t::string:
      return Value(node.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      Value array = Value::array();
      for (const Ordered& item : node) {
        std::optional<Value> converted = fromLibrary(item);
        if (!converted) return std::nullopt;
        array.push(std::move(*converted));
      }
      return array;
    }
    case nlohmann::json::value_t::object: {
      Value object = Value::object();
      for (auto it = node.begin(); it != node.end(); ++it) {
        std::optional<Value> converted = fromLibrary(it.value());
        if (!converted) return std::nullopt;
        object.set(it.key(), std::move(*converted));
      }
      return object;
    }
    default:
      return std::nullopt;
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

}  // namespace

std::string write(const Value& value, int indent) {
  try {
    return toLibrary(value).dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    // Only allocation can fail here; the caller's top level reports it.
    throw;
  }
}

std::optional<Value> parse(std::string_view text, int maxDepth) {
  if (!nestingWithin(text, maxDepth)) return std::nullopt;
  // A raw NUL is valid nowhere in JSON, and the library would stop reading at it.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  try {
    Ordered node = Ordered::parse(text.begin(), text.end(), nullptr, false);
    if (node.is_discarded()) return std::nullopt;
    return fromLibrary(node);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace kv::json
