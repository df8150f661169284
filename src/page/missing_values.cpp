#include "page/missing_values.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "manifest/field_order.h"
#include "page/canon.h"
#include "platform/unicode.h"

namespace kv::page {
namespace {

// Values an issuer writes when it has nothing to say; they would "go missing"
// from any page and mean nothing when they do.
constexpr std::array<std::string_view, 5> kPlaceholders = {"UNAVAILABLE", "NONE", "unknown", "none",
                                                           ""};

// Shorter values (a digit, "Yes", a date part) occur all over a page by chance,
// so their absence from it says nothing.
constexpr std::size_t kMinimumCharacters = 6;

bool isPlaceholder(std::string_view value) {
  return std::find(kPlaceholders.begin(), kPlaceholders.end(), value) != kPlaceholders.end();
}

}  // namespace

// Which of many needles occur in a text, found in one pass over the text
// (Aho-Corasick): the cost is the length of the text plus the total length
// of the needles, not their product, so a manifest of a thousand fields
// checked against a page of a megabyte stays linear.
//
// The texts and needles are all in NFC, so a byte search is a search by
// canonical equivalence; UTF-8 being self-synchronising, a byte match always
// starts and ends on scalar boundaries.
class NeedleSet {
 public:
  explicit NeedleSet(const std::vector<std::string>& needles) {
    // The trie of the needles; node 0 is the root.
    std::vector<std::vector<std::pair<std::uint8_t, std::uint32_t>>> children(1);
    ends_.reserve(needles.size());
    for (const std::string& needle : needles) {
      std::uint32_t node = 0;
      for (char c : needle) {
        const auto byte = static_cast<std::uint8_t>(c);
        auto& edges = children[node];
        auto it = std::find_if(edges.begin(), edges.end(),
                               [&](const auto& edge) { return edge.first == byte; });
        if (it != edges.end()) {
          node = it->second;
          continue;
        }
        const auto next = static_cast<std::uint32_t>(children.size());
        edges.emplace_back(byte, next);
        children.emplace_back();  // invalidates `edges`
        node = next;
      }
      ends_.push_back(node);
    }

    // Edges flattened and sorted per node; failure links in breadth-first
    // order, which is also the order the marks are passed down in.
    const std::size_t count = children.size();
    first_.assign(count + 1, 0);
    fail_.assign(count, 0);
    for (std::size_t node = 0; node < count; ++node) {
      std::sort(children[node].begin(), children[node].end());
      first_[node + 1] = first_[node] + static_cast<std::uint32_t>(children[node].size());
      for (const auto& [byte, next] : children[node]) {
        edgeBytes_.push_back(byte);
        edgeTargets_.push_back(next);
      }
    }
    rootNext_.fill(0);
    for (const auto& [byte, next] : children[0]) rootNext_[byte] = next;
    order_.reserve(count);
    order_.push_back(0);
    for (std::size_t k = 0; k < order_.size(); ++k) {
      const std::uint32_t node = order_[k];
      for (const auto& [byte, next] : children[node]) {
        fail_[next] = node == 0 ? 0 : step(fail_[node], byte);
        order_.push_back(next);
      }
    }
  }

  // A text read in pieces: `reached` marks the nodes met (sized by
  // startScan), `state` is where the text read so far left the automaton.
  void startScan(std::vector<std::uint8_t>& reached) const { reached.assign(fail_.size(), 0); }

  void scan(std::string_view text, std::uint32_t& state, std::vector<std::uint8_t>& reached) const {
    if (!text.empty()) reached[0] = 1;
    for (char c : text) {
      state = step(state, static_cast<std::uint8_t>(c));
      reached[state] = 1;
    }
  }

  // found[i] tells whether needle i occurs in the text scanned. The empty
  // needle occurs in every text but the empty one.
  std::vector<bool> found(std::vector<std::uint8_t> reached) const {
    // Reaching a node means its failure chain's needles ended there too.
    for (std::size_t k = order_.size(); k-- > 1;) {
      if (reached[order_[k]]) reached[fail_[order_[k]]] = 1;
    }
    std::vector<bool> found(ends_.size());
    for (std::size_t i = 0; i < ends_.size(); ++i) found[i] = reached[ends_[i]] != 0;
    return found;
  }

  std::vector<bool> foundIn(std::string_view text) const {
    std::vector<std::uint8_t> reached;
    startScan(reached);
    std::uint32_t state = 0;
    scan(text, state, reached);
    return found(std::move(reached));
  }

 private:
  std::uint32_t child(std::uint32_t node, std::uint8_t byte) const {
    for (std::uint32_t e = first_[node]; e < first_[node + 1]; ++e) {
      if (edgeBytes_[e] == byte) return edgeTargets_[e];
      if (edgeBytes_[e] > byte) break;
    }
    return 0;
  }

  // The longest needle prefix that the text read so far ends with, after
  // one more byte.
  std::uint32_t step(std::uint32_t state, std::uint8_t byte) const {
    while (state != 0) {
      if (const std::uint32_t next = child(state, byte)) return next;
      state = fail_[state];
    }
    return rootNext_[byte];
  }

  std::vector<std::uint32_t> ends_;   // the node each needle ends at
  std::vector<std::uint32_t> first_;  // edges of node n: [first_[n], first_[n + 1])
  std::vector<std::uint8_t> edgeBytes_;
  std::vector<std::uint32_t> edgeTargets_;
  std::array<std::uint32_t, 256> rootNext_{};
  std::vector<std::uint32_t> fail_;
  std::vector<std::uint32_t> order_;  // breadth-first
};

MissingValuesScan::MissingValuesScan(const manifest::Manifest& manifest) {
  std::vector<std::string> needles;
  for (const auto* field : manifest::fieldsInKeyOrder(manifest)) {
    const auto& [key, value] = *field;
    if (key == manifest::kPageCanonicalText) continue;
    if (isPlaceholder(value)) continue;
    const std::string canonical = canonicalisePageText(value);
    if (unicode::graphemeCount(canonical) < kMinimumCharacters) continue;
    candidates_.push_back(field);
    needles.push_back(unicode::toNfc(canonical));
  }
  needles_ = std::make_unique<NeedleSet>(needles);
  needles_->startScan(reached_);
}

MissingValuesScan::~MissingValuesScan() = default;

void MissingValuesScan::feed(std::string_view declaredNfcPiece) {
  needles_->scan(declaredNfcPiece, state_, reached_);
}

std::vector<std::string> MissingValuesScan::entries(std::string_view signedNfc) const {
  const std::vector<bool> onSignedPage = needles_->foundIn(signedNfc);
  const std::vector<bool> onDeclaredPage = needles_->found(reached_);
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < candidates_.size(); ++i) {
    if (onSignedPage[i] && !onDeclaredPage[i]) {
      entries.push_back(candidates_[i]->first + " = " + candidates_[i]->second);
    }
  }
  return entries;
}

std::vector<std::string> missingSignedValues(std::string_view signedText,
                                             std::string_view declaredCanonical,
                                             const manifest::Manifest& manifest) {
  MissingValuesScan scan(manifest);
  scan.feed(unicode::toNfc(declaredCanonical));
  return scan.entries(unicode::toNfc(signedText));
}

}  // namespace kv::page
