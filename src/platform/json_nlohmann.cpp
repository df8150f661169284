// The JSON reader over nlohmann-json, through its SAX interface: the handler
// below accepts exactly one object of strings and refuses everything else at
// the first event that shows it, so no document tree is built and a deeply
// nested input stops at its second opening bracket.
//
// What nlohmann already enforces in strict mode and is relied on here: RFC
// 8259 grammar only (no comments, no trailing commas, no single quotes),
// well-formed UTF-8 inside strings, no unescaped control characters, escaped
// surrogates only in valid pairs, and nothing but white space after the
// value. Two leniencies are taken away. nlohmann skips a leading UTF-8
// byte-order mark, but a byte-order mark is not white space and this reader
// accepts nothing but white space around the object, so it is refused. And
// nlohmann reads a NUL byte between tokens as the end of the input (for C
// strings), which would let anything follow the object unseen; a raw NUL is
// valid nowhere in a JSON text, so any text holding one is refused.
#include <cstddef>
#include <exception>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>

#include "platform/json.h"
#include "platform/out_of_memory.h"

namespace kv::json {
namespace {

using Json = nlohmann::json;

// Every callback returns false to stop the parse at once, except for the
// events an object of strings consists of.
class ObjectOfStringsHandler : public nlohmann::json_sax<Json> {
 public:
  StringMembers members;
  bool complete = false;

  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t) override { return false; }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool binary(binary_t&) override { return false; }
  bool start_array(std::size_t) override { return false; }
  bool end_array() override { return false; }

  bool start_object(std::size_t) override {
    if (inObject_ || complete) return false;
    inObject_ = true;
    return true;
  }

  bool key(string_t& name) override {
    // A repeated name is refused: readers differ in which value they keep.
    if (!names_.insert(name).second) return false;
    members.emplace_back(name, std::string());
    return true;
  }

  bool string(string_t& value) override {
    if (!inObject_ || members.empty()) return false;
    // The reader's own buffer is taken, not copied: a large value (the
    // seal's Base64, a long page text) is never held twice. The unused end
    // of its capacity is never written, so it costs no memory
    // (platform::returnLargeBlocksToSystem).
    members.back().second = std::move(value);
    return true;
  }

  bool end_object() override {
    inObject_ = false;
    complete = true;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    complete = false;
    return false;
  }

 private:
  bool inObject_ = false;
  std::unordered_set<std::string> names_;
};

bool startsWithByteOrderMark(std::string_view text) { return text.substr(0, 3) == "\xEF\xBB\xBF"; }

}  // namespace

std::optional<StringMembers> parseObjectOfStrings(std::string_view text) {
  if (text.empty() || startsWithByteOrderMark(text)) return std::nullopt;
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  try {
    ObjectOfStringsHandler handler;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const bool parsed = Json::sax_parse(first, last, &handler, nlohmann::json::input_format_t::json,
                                        /*strict=*/true, /*ignore_comments=*/false);
    if (!parsed || !handler.complete) return std::nullopt;
    return std::move(handler.members);
  } catch (const std::bad_alloc&) {
    // Not an answer about the text: the run ends as memory running out.
    platform::endOutOfMemory();
  } catch (...) {
    // Anything else the library throws: not readable.
    return std::nullopt;
  }
}

}  // namespace kv::json
