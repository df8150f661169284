/*
 * Renders a batch as one HTML page with its style, script and images inlined. Each record becomes
 * a table row and a details block as soon as it arrives; both go to a spool, and a temporary
 * SQLite table notes where they lie, so the rendered text need not stay in memory. At the end the
 * header and summary are written, then the rows and the details are read back in path order, with
 * the script last. The batch facts must be set before the first record, because they shape each
 * row, and the page is written only after the last one. The first failure is kept, and from then
 * on records are ignored.
 */
#include "audit/html.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>
#include <variant>

#include "audit/batch.h"
#include "audit/json_lines.h"
#include "audit/record_json.h"
#include "audit/spool.h"
#include "crypto/digest.h"
#include "audit/worker_message.h"
#include "platform/crypto.h"
#include "platform/json_value.h"
#include "platform/sqlite.h"
#include "platform/unicode.h"
#include "seal/base64.h"

namespace kv::audit {
namespace {

// The script only sorts and filters rows already in the page; it reads the
// sort keys from the cells and the chosen view from the URL fragment (so that
// a view can be linked to), and never writes markup: no innerHTML, no eval.
constexpr std::string_view kScript = R"js(
(function () {
  'use strict';
  var table = document.getElementById('register');
  if (!table || !table.tBodies.length) return;
  var body = table.tBodies[0];
  var rows = Array.prototype.slice.call(body.rows);
  var heads = Array.prototype.slice.call(table.tHead.rows[0].cells);
  var controls = document.getElementById('controls');
  var select = document.getElementById('filter-outcome');
  var search = document.getElementById('filter-text');
  var shown = document.getElementById('shown-count');
  var collator = new Intl.Collator(undefined, {numeric: true, sensitivity: 'base'});
  var keys = heads.map(function (th) { return th.getAttribute('data-key'); });
  var outcomes = Array.prototype.map.call(select.options, function (o) { return o.value; });
  var state = {sort: '', dir: 'asc', outcome: '', q: ''};

  function cellKey(row, column) {
    var cell = row.cells[column];
    var key = cell.getAttribute('data-sort');
    return key !== null ? key : cell.textContent.trim();
  }

  function writeFragment() {
    var parts = [];
    if (state.sort) parts.push('sort=' + state.sort, 'dir=' + state.dir);
    if (state.outcome) parts.push('outcome=' + state.outcome);
    if (state.q) parts.push('q=' + encodeURIComponent(state.q));
    try {
      history.replaceState(null, '', parts.length ? '#' + parts.join('&') : location.pathname);
    } catch (ignored) {
      // A page opened from a file may refuse it; the view still applies.
    }
  }

  function apply(remember) {
    var ordered = rows.slice();
    var column = keys.indexOf(state.sort);
    if (column >= 0) {
      var sign = state.dir === 'desc' ? -1 : 1;
      var keyed = rows.map(function (row, i) { return {row: row, key: cellKey(row, column), i: i}; });
      keyed.sort(function (a, b) { return sign * collator.compare(a.key, b.key) || a.i - b.i; });
      ordered = keyed.map(function (k) { return k.row; });
    }
    ordered.forEach(function (row) { body.appendChild(row); });
    heads.forEach(function (th, i) {
      th.setAttribute('aria-sort', i === column ? (state.dir === 'desc' ? 'descending' : 'ascending') : 'none');
    });
    var q = state.q.toLowerCase();
    var visible = 0;
    rows.forEach(function (row) {
      var match = (!state.outcome || row.getAttribute('data-outcome') === state.outcome) &&
          (!q || row.textContent.toLowerCase().indexOf(q) >= 0);
      row.hidden = !match;
      if (match) visible++;
    });
    shown.textContent = visible + ' of ' + rows.length + ' shown';
    if (remember) writeFragment();
  }

  function readFragment() {
    var params = new URLSearchParams(location.hash.replace(/^#/, ''));
    var sort = params.get('sort') || '';
    state.sort = keys.indexOf(sort) >= 0 ? sort : '';
    state.dir = params.get('dir') === 'desc' ? 'desc' : 'asc';
    var outcome = params.get('outcome') || '';
    state.outcome = outcomes.indexOf(outcome) >= 0 ? outcome : '';
    state.q = params.get('q') || '';
    select.value = state.outcome;
    search.value = state.q;
  }

  heads.forEach(function (th) {
    var button = document.createElement('button');
    button.type = 'button';
    while (th.firstChild) button.appendChild(th.firstChild);
    th.appendChild(button);
    button.addEventListener('click', function () {
      var key = th.getAttribute('data-key');
      state.dir = state.sort === key && state.dir === 'asc' ? 'desc' : 'asc';
      state.sort = key;
      apply(true);
    });
  });
  select.addEventListener('change', function () { state.outcome = select.value; apply(true); });
  search.addEventListener('input', function () { state.q = search.value; apply(true); });
  window.addEventListener('hashchange', function () { readFragment(); apply(false); });

  var opened = [];
  window.addEventListener('beforeprint', function () {
    opened = Array.prototype.filter.call(document.querySelectorAll('details'), function (d) {
      return !d.open;
    });
    opened.forEach(function (d) { d.open = true; });
  });
  window.addEventListener('afterprint', function () {
    opened.forEach(function (d) { d.open = false; });
  });

  controls.hidden = false;
  readFragment();
  apply(false);
})();
)js";

// The classes starting with o- and bar- end in an outcome token, so a new outcome needs a colour
// in both sets. The text is pasted unescaped into a style element and hashed for the page's
// policy, so it must not contain a closing style tag.
constexpr std::string_view kStyle = R"css(
:root { color-scheme: light; --ink: #1d232a; --muted: #5b6570; --line: #d5dae0; --band: #f3f5f7; }
* { box-sizing: border-box; }
body { margin: 0 auto; max-width: 78rem; padding: 1.5rem; color: var(--ink);
  font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "DejaVu Sans", sans-serif; }
h1 { font-size: 1.6rem; margin: 0 0 .75rem; }
h2 { font-size: 1.25rem; margin: 2rem 0 .75rem; border-bottom: 2px solid var(--line); padding-bottom: .25rem; }
h3 { font-size: 1.05rem; margin: 1.25rem 0 .5rem; }
code, .mono, pre { font-family: "DejaVu Sans Mono", Menlo, Consolas, monospace; font-size: .88em; }
.mono { overflow-wrap: anywhere; }
dl.facts { display: grid; grid-template-columns: max-content 1fr; gap: .2rem 1rem; margin: 0; }
dl.facts dt { color: var(--muted); }
dl.facts dd { margin: 0; overflow-wrap: anywhere; }
.summary-grid { display: flex; flex-wrap: wrap; gap: 1.5rem 3rem; align-items: flex-start; }
svg.chart text { font-size: 12px; fill: var(--ink); }
table { border-collapse: collapse; }
th, td { text-align: left; vertical-align: top; padding: .3rem .45rem; border-bottom: 1px solid var(--line); }
thead th { background: var(--band); }
.scroll { overflow-x: auto; }
th button { font: inherit; font-weight: 600; color: inherit; background: none; border: 0; padding: 0; cursor: pointer; }
th button::after { content: " \2195"; color: var(--muted); }
th[aria-sort="ascending"] button::after { content: " \25B2"; color: var(--ink); }
th[aria-sort="descending"] button::after { content: " \25BC"; color: var(--ink); }
th button:focus-visible, select:focus-visible, input:focus-visible, summary:focus-visible, a:focus-visible {
  outline: 3px solid #2a6fdb; outline-offset: 2px; }
table.register { width: 100%; font-size: .9rem; }
table.register th { white-space: nowrap; }
table.register td { overflow-wrap: break-word; }
table.register td:first-child { min-width: 12rem; }
table.counts td, table.counts th { padding: .12rem .5rem; }
td.num, th.num { text-align: right; font-variant-numeric: tabular-nums; }
.badge { display: inline-block; padding: 0 .45rem; border-radius: .25rem; font-size: .8rem; font-weight: 700;
  letter-spacing: .02em; white-space: nowrap; color: #fff; }
.o-altered { background: #b3261e; } .o-error { background: #6d1b1b; } .o-unreadable { background: #5f6670; }
.o-indeterminate { background: #a15c00; } .o-needsReview { background: #8a6d00; }
.o-signerNotTrusted { background: #c2410c; } .o-notAcceptable { background: #6b3fa0; }
.o-passed { background: #1e7a3c; }
.bar-altered { fill: #b3261e; } .bar-error { fill: #6d1b1b; } .bar-unreadable { fill: #5f6670; }
.bar-indeterminate { fill: #a15c00; } .bar-needsReview { fill: #8a6d00; }
.bar-signerNotTrusted { fill: #c2410c; } .bar-notAcceptable { fill: #6b3fa0; } .bar-passed { fill: #1e7a3c; }
.tainted { color: var(--muted); font-style: italic; }
.tainted::after { content: "\2020"; font-style: normal; }
.note { color: var(--muted); font-size: .9rem; }
.controls { display: flex; flex-wrap: wrap; gap: .5rem 1.25rem; align-items: center; margin: .5rem 0 .75rem; }
.controls label { font-weight: 600; margin-right: .35rem; }
.controls input, .controls select { font: inherit; padding: .15rem .35rem; }
details.cert { border: 1px solid var(--line); border-radius: .35rem; margin: .5rem 0; padding: .35rem .75rem; }
details.cert > summary { cursor: pointer; font-weight: 600; overflow-wrap: anywhere; }
details.cert[open] > summary { margin-bottom: .5rem; }
details.cert:target { border-color: #2a6fdb; box-shadow: 0 0 0 2px #2a6fdb33; }
table.fields td:first-child { white-space: nowrap; }
table.fields td { font-family: "DejaVu Sans Mono", Menlo, Consolas, monospace; font-size: .85rem; overflow-wrap: anywhere; }
ul.findings { padding-left: 1.2rem; margin: .25rem 0; }
.failure { color: #8c1d18; } .warning { color: #7a5200; }
pre.report { white-space: pre-wrap; overflow-wrap: anywhere; background: var(--band); padding: .75rem; }
figure { margin: .75rem 0; }
figure img { max-width: 100%; height: auto; border: 1px solid var(--line); }
@media print {
  body { max-width: none; padding: 0; font-size: 10pt; }
  .controls { display: none !important; }
  .scroll { overflow: visible; }
  th button::after { content: none; }
  tr, details.cert, figure { break-inside: avoid; }
  details.cert { border: 0; border-top: 1px solid var(--line); border-radius: 0; padding: .35rem 0; }
  a { color: inherit; text-decoration: none; }
  .badge { color: #000; background: none; border: 1px solid #000; }
}
)css";

// The three UTF-8 bytes of U+FFFD, written in place of each character that replacedInHtml picks
// out.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// True for characters that would be invisible or would mislead: control characters, and the
// bidirectional controls, which can make a path read in another order than it is stored. Tab and
// line feed stay, since reports need them; carriage return does not, so a CR LF pair comes out as
// U+FFFD and a line feed.
bool replacedInHtml(char32_t c) {
  if (c < 0x20) return c != '\t' && c != '\n';
  // DEL and the C1 control characters.
  if (c >= 0x7F && c <= 0x9F) return true;
  if (c >= 0x202A && c <= 0x202E) return true;  // embeddings and overrides
  if (c >= 0x2066 && c <= 0x2069) return true;  // isolates
  return false;
}

// The outcome in the words the terminal register uses.
std::string shownOutcome(Outcome outcome) { return std::string(outcomeWords(outcome)); }

// The outcome as it appears in class names, data-outcome and the fragment:
// its JSON name, so a view's link reads like the JSON Lines.
std::string outcomeToken(Outcome outcome) { return std::string(outcomeName(outcome)); }

// The order of the choices in the page's outcome filter. The script accepts an outcome from the
// URL fragment only when it is one of these options, so an outcome missing here could be neither
// chosen nor linked to.
constexpr Outcome kOutcomes[] = {Outcome::kAltered,       Outcome::kError,
                                 Outcome::kUnreadable,    Outcome::kIndeterminate,
                                 Outcome::kNeedsReview,   Outcome::kSignerNotTrusted,
                                 Outcome::kNotAcceptable, Outcome::kPassed};

// Token and words go in unescaped, so outcomeName and outcomeWords must keep to text without
// markup characters, and the token must also be usable as part of a class name.
std::string badge(Outcome outcome) {
  return "<span class=\"badge o-" + outcomeToken(outcome) + "\">" + shownOutcome(outcome) +
         "</span>";
}

// The first value under `key`, in manifest order; an absent field stays distinct from an empty
// one. It does not look at signatureVerified, so the caller has to check that before showing the
// value.
std::optional<std::string> field(const CertificateRecord& record, std::string_view key) {
  for (const auto& [k, v] : record.manifest) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// A certificate's anchor, from its path (and, for the rare second record at
// one path, how many came before it), never from when its worker finished:
// one batch's page is then the same however its workers were scheduled, and
// the same as the page of its shards merged.
std::string anchorOf(const std::string& path, std::int64_t earlierAtPath) {
  // Sixteen hex digits carry 64 bits of the path's hash. The second record at a path has
  // earlierAtPath 1 and gets the suffix -2, the third gets -3. The result holds only letters,
  // digits and a hyphen, so it can go into an id or a link without escaping.
  std::string anchor = "c" + crypto::sha256Hex(path).substr(0, 16);
  if (earlierAtPath > 0) anchor += "-" + std::to_string(earlierAtPath + 1);
  return anchor;
}

// A fingerprint's first two and last two groups: enough to tell keys apart
// in a table cell; the cell's title and the details carry it whole.
std::string shortFingerprint(const std::string& fingerprint) {
  // Text of up to 24 bytes is kept whole. From a longer one the first and last nine bytes are
  // taken, which is two groups of four and the separator between them: 4 + 1 + 4. The cut counts
  // bytes, so it relies on the fingerprint being ASCII.
  if (fingerprint.size() <= 24) return fingerprint;
  return fingerprint.substr(0, 9) + " \xE2\x80\xA6 " + fingerprint.substr(fingerprint.size() - 9);
}

// The text of the Signer cell, not yet escaped; record() does that. Without a fingerprint `key` is
// empty, so a certificate whose trust was not asked gets an empty cell.
std::string signerText(const CertificateRecord& record) {
  const std::string key = shortFingerprint(record.fingerprint.value_or(""));
  switch (record.trust) {
    case Trust::kTrusted:
      return record.trustLabel;
    case Trust::kNotTrusted:
      return "not trusted: " + key;
    case Trust::kNotAsked:
      return key;
  }
  // Reached only by a value outside the enumerators. With no default in the switch, a compiler can
  // warn when a new one is not handled.
  return "";
}

// Rows 3 and 7 give "row 3, row 7". No rows give an empty text, so callers test for that case
// first and choose their own words.
std::string rowsText(const std::vector<std::int64_t>& rows) {
  std::string text;
  for (std::int64_t row : rows) {
    if (!text.empty()) text += ", ";
    text += "row " + std::to_string(row);
  }
  return text;
}

// Appends a value as markup, calling itself for nested values: arrays become numbered lists,
// objects lists of names and values. Keys and texts are escaped here, so callers hand over raw
// values; escaping them beforehand would show the entities themselves on the page.
void appendJson(std::string& out, const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::kNull:
      // An em dash for null, so that it can be told from an empty string, which shows nothing.
      out += "\xE2\x80\x94";
      break;
    case json::Value::Kind::kBool:
      out += value.asBool() ? "yes" : "no";
      break;
    case json::Value::Kind::kInteger:
      out += std::to_string(value.asInteger());
      break;
    case json::Value::Kind::kNumber: {
      // The stream's default format keeps six significant digits, so 0.12345678 is shown as
      // 0.123457: a figure for reading, not the exact stored value.
      std::ostringstream s;
      s << value.asNumber();
      out += escapeHtml(s.str());
      break;
    }
    case json::Value::Kind::kString:
      out += escapeHtml(value.asString());
      break;
    case json::Value::Kind::kVerbatim:
      // Never a shown value: passed-through texts go to the JSON outputs only.
      out += escapeHtml(value.verbatimText());
      break;
    case json::Value::Kind::kArray:
      out += "<ol>";
      for (const auto& item : value.items()) {
        out += "<li>";
        appendJson(out, item);
        out += "</li>";
      }
      out += "</ol>";
      break;
    case json::Value::Kind::kObject:
      out += "<dl class=\"facts\">";
      for (const auto& [key, member] : value.members()) {
        out += "<dt>" + escapeHtml(key) + "</dt><dd>";
        appendJson(out, member);
        out += "</dd>";
      }
      out += "</dl>";
      break;
  }
}

// Compares the eight signature bytes that open a PNG file and asks for at least one byte more.
// Nothing after the signature is examined.
bool isPng(const std::string& bytes) {
  return bytes.size() > 8 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
}

// The image reader used when the options bring none. A file that cannot be opened gives an absent
// result; an empty file gives an empty string, which isPng then turns down.
std::optional<std::string> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Inlines the image as base64 in a data: URI, the one image source the page's policy allows.
// Base64 turns 3 bytes into 4 characters, so a 300 KB image adds about 400 KB to the page. When
// the image cannot be read or is no PNG, a note with its path takes its place and the block goes
// on.
void appendImage(std::string& out, const std::string& path, const std::string& caption,
                 const HtmlOptions& options) {
  // The file is read while record() is running, so it has to exist until then but is not needed
  // when the page is written.
  std::optional<std::string> bytes = options.readImage(path);
  out += "<figure>";
  if (bytes && isPng(*bytes)) {
    std::vector<std::uint8_t> data(bytes->begin(), bytes->end());
    out += "<img src=\"data:image/png;base64," + seal::encodeBase64(data) + "\" alt=\"" +
           escapeHtml(caption) + "\">";
  } else {
    out += "<p class=\"note\">The image could not be inlined: " + escapeHtml(path) + "</p>";
  }
  out += "<figcaption class=\"note\">" + escapeHtml(caption) + "</figcaption></figure>";
}

// A finding's facts beyond its number, code, severity and page, shown as
// the nested lists every other value of the page uses.
json::Value findingDetails(const ink::Finding& f) {
  // The box is built as an object of its own and then moved into the result, so appendJson shows
  // it as a list inside the list.
  json::Value box = json::Value::object();
  box.set("xMin", f.box.xMin);
  box.set("yMin", f.box.yMin);
  box.set("xMax", f.box.xMax);
  box.set("yMax", f.box.yMax);
  json::Value v = json::Value::object();
  v.set("box", std::move(box));
  // The reference points at the array already stored in `v`, so the pushes below fill it in place.
  // It is finished with before the next set() on `v`.
  json::Value& words = v.set("declaredWords", json::Value::array());
  for (const std::string& w : f.declaredWords) words.push(w);
  // `seen` has an entry even when absent, as null, which the page shows as a dash; glyphText gets
  // no entry at all when absent.
  v.set("seen", f.seen ? json::Value(*f.seen) : json::Value());
  if (f.glyphText) v.set("glyphText", *f.glyphText);
  v.set("check", f.check);
  v.set("mechanism", f.mechanism);
  return v;
}

// An error does not end the section: the findings, the coverage and the images that the result
// holds are written after it in the same way as without one.
void appendInk(std::string& out, const ink::InkResult& ink, const HtmlOptions& options) {
  out += "<h3>Ink check</h3>";
  if (ink.error) {
    out += "<p class=\"failure\">The ink check could not run: " + escapeHtml(*ink.error) + "</p>";
  }
  if (!ink.findings.empty()) {
    out +=
        "<table class=\"fields\"><thead><tr><th>No.</th><th>Code</th><th>Severity</th>"
        "<th>Page</th><th>Details</th></tr></thead><tbody>";
    std::size_t n = 0;
    for (const ink::Finding& finding : ink.findings) {
      ++n;
      // The finding's own number wins, because the outlines on the page images are numbered; the
      // position in the list is used only when that number is 0 or less. Findings numbered 0 and 7
      // in the first two places are shown as 1 and 7.
      const std::string shownNumber =
          finding.number > 0 ? std::to_string(finding.number) : std::to_string(n);
      out += "<tr><td>" + shownNumber + "</td><td>" + escapeHtml(ink::codeName(finding.code)) +
             "</td><td>" + escapeHtml(ink::severityName(finding.severity)) + "</td><td>" +
             std::to_string(finding.page) + "</td><td>";
      appendJson(out, findingDetails(finding));
      out += "</td></tr>";
    }
    out += "</tbody></table>";
  } else {
    out += "<p>No ink finding.</p>";
  }
  out += "<h4>coverage</h4>";
  // Coverage is shown through its JSON form, so a member added to that form appears on the page
  // with no change here.
  appendJson(out, ink::toJson(ink.coverage));
  for (const std::string& path : ink.images) {
    appendImage(out, path, "The page, the findings outlined and numbered", options);
  }
}

void appendFindings(std::string& out, const CertificateRecord& record) {
  // A record taken from the register carries its verification as the text it
  // was stored as; only this page reads the findings in it.
  std::vector<VerificationFinding> read;
  // Points either at the record's own list, without copying it, or at `read`, which is declared
  // outside the branch so that it is still alive in the loop below.
  const std::vector<VerificationFinding>* findings = &record.findings;
  if (record.verification.kind() == json::Value::Kind::kVerbatim) {
    if (std::optional<json::Value> tree = json::parse(record.verification.verbatimText())) {
      read = findingsOf(*tree);
    }
    findings = &read;
  }
  // Collected apart from `out`, because the choice between a list and a plain sentence can be made
  // only once it is known whether there are items.
  std::string items;
  for (const VerificationFinding& finding : *findings) {
    const bool failure = finding.failure;
    items += std::string("<li class=\"") + (failure ? "failure" : "warning") + "\">" +
             (failure ? "failure " : "warning ") + "<code>" + escapeHtml(finding.code) +
             "</code>: " + escapeHtml(finding.text) + "</li>";
  }
  out += "<h3>Findings of the verification</h3>";
  out += items.empty() ? "<p>No finding.</p>" : "<ul class=\"findings\">" + items + "</ul>";
}

// Four cases. Without a judgement, nothing is written when the batch had no policy, and a reason
// is given when it had one. With a judgement, it is one sentence when the policy is met, and
// otherwise a table with a row for each rule that is not.
void appendPolicy(std::string& out, const CertificateRecord& record, bool policyGiven) {
  if (!record.policy) {
    if (policyGiven) {
      out +=
          "<h3>Policy</h3><p>Not judged: only a certificate whose signature verified is judged, "
          "and only on its signed values.</p>";
    }
    return;
  }
  out += "<h3>Policy</h3>";
  if (record.policy->met) {
    out += "<p>Every rule of the policy is met.</p>";
    return;
  }
  out +=
      "<table class=\"fields\"><thead><tr><th>Line</th><th>Rule not met</th><th>Value found</th>"
      "</tr></thead><tbody>";
  // A signed value that is empty gives an empty cell; only a field that is absent gets the note
  // naming it. The two must stay apart, since they are different grounds for failing a rule.
  for (const RuleNotMet& rule : record.policy->notMet) {
    out += "<tr><td>" + std::to_string(rule.line) + "</td><td>" + escapeHtml(rule.rule) +
           "</td><td>" +
           (rule.valueFound
                ? escapeHtml(*rule.valueFound)
                : "<span class=\"note\">absent: no field " + escapeHtml(rule.field) + "</span>") +
           "</td></tr>";
  }
  out += "</tbody></table>";
}

void appendManifest(std::string& out, const CertificateRecord& record) {
  out += "<h3>Signed manifest</h3>";
  // The gate for signed values in the details: unless signatureVerified is set, nothing of the
  // manifest is written, whatever the record holds. record() applies the same test to the table's
  // columns, so a change to one needs the other.
  if (!record.signatureVerified || record.manifest.empty()) {
    out +=
        "<p>None shown: the signature over the manifest did not verify, so no value on this "
        "document is known to be signed.</p>";
    return;
  }
  // The signature over the manifest can verify on a certificate that is ALTERED. The values are
  // then what was signed, so they are still shown, but with this warning ahead of them.
  if (record.outcome == Outcome::kAltered) {
    out +=
        "<p class=\"note\">This certificate is ALTERED: these are the values that were signed, "
        "not a record of the drive.</p>";
  }
  out += "<table class=\"fields\"><tbody>";
  for (const auto& [key, value] : record.manifest) {
    out += "<tr><td>" + escapeHtml(key) + "</td><td>" + escapeHtml(value) + "</td></tr>";
  }
  out += "</tbody></table>";
}

// The signed fields the table shows, in its column order.
constexpr std::string_view kColumns[] = {"certificateId", "driveModel", "driveSerial", "wipeResult",
                                         "wipeCompleted"};

// The path is escaped here but the anchor is not, so `anchor` must come from anchorOf. The result
// is finished markup and must not be escaped again.
std::string fragmentLink(const std::string& path, const std::string& anchor) {
  return "<a href=\"#" + anchor + "\">" + escapeHtml(path) + "</a>";
}

}  // namespace

// Makes text fit for element content and for quoted attributes alike, which is why both kinds of
// quote are replaced too. The input is decoded to characters first, so replacedInHtml tests
// characters and not bytes. Apply it exactly once: a second pass would escape the ampersand of
// each entity from the first.
std::string escapeHtml(std::string_view value) {
  std::string out;
  // Only a starting size, as entities lengthen the text: one double quote becomes six bytes.
  out.reserve(value.size());
  for (char32_t c : unicode::toScalars(value)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        if (replacedInHtml(c)) {
          out += kReplacement;
        } else {
          unicode::appendUtf8(out, c);
        }
    }
  }
  return out;
}

std::string_view htmlScript() { return kScript; }
std::string_view htmlStyle() { return kStyle; }

// Gives the policy entry that allows one inline script or style: the base64 of the SHA-256 of its
// text, in single quotes. The browser hashes exactly what stands between the opening and closing
// tags, so even one extra newline there would make it refuse the element.
std::string cspHashSource(std::string_view inlineText) {
  crypto::Sha256Digest digest =
      crypto::sha256({reinterpret_cast<const std::uint8_t*>(inlineText.data()), inlineText.size()});
  return "'sha256-" + seal::encodeBase64({digest.begin(), digest.end()}) + "'";
}

// The rows and details rendered so far: their bytes in the spool, and per
// certificate its path, its arrival (which numbers its anchor) and where its
// pieces are, in a temporary database that sorts them by path at the end.
struct HtmlSink::Parked {
  sqlite::Database db;  // first, so the statements are finalized before it closes
  // Empty until open() has created the table they refer to, then reused for each insert and each
  // lookup. Inside this struct the name anchorOf means the statement, not the function above.
  std::optional<sqlite::Statement> insert, anchorOf;
  std::unique_ptr<Spool> spool;
  // Both the number of certificates parked and the arrival key that the next one will get.
  std::int64_t count = 0;
  // True from the first park() until settle(), as all inserts share one transaction.
  bool inTransaction = false;

  // Returns either an object ready for use or the text of the first step that failed. In the
  // second case the unique_ptr releases what had been opened up to then.
  static std::variant<std::unique_ptr<Parked>, std::string> open() {
    auto parked = std::make_unique<Parked>();
    parked->spool = Spool::create();
    if (!parked->spool) return std::string("no temporary file could be made");
    auto opened = sqlite::open("", true);
    if (auto* error = std::get_if<sqlite::Error>(&opened)) return error->message;
    parked->db = std::move(std::get<sqlite::Database>(opened));
    // The table is scratch data that matters only to this run, so journal and syncing are off for
    // speed; with no journal, code here cannot count on ROLLBACK. A negative cache_size is in KiB,
    // so -2048 holds the page cache to about 2 MiB. Paths are BLOBs because they may hold any
    // byte, and they compare byte by byte. The index serves both the lookups by path and the
    // ordered read at the end.
    if (auto error = sqlite::exec(parked->db,
                                  "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; "
                                  "PRAGMA cache_size=-2048; "
                                  "CREATE TABLE parked (arrival INTEGER PRIMARY KEY, path BLOB "
                                  "NOT NULL, row INTEGER, row_size INTEGER, detail INTEGER, "
                                  "detail_size INTEGER); "
                                  "CREATE INDEX parked_by_path ON parked(path, arrival)")) {
      return error->message;
    }
    // The placeholders follow the column order of the table: arrival, path, place and size of the
    // row, place and size of the details. park() binds its values in this order, so the two have
    // to change together.
    auto insert = sqlite::prepare(parked->db, "INSERT INTO parked VALUES (?, ?, ?, ?, ?, ?)");
    if (auto* error = std::get_if<sqlite::Error>(&insert)) return error->message;
    parked->insert = std::move(std::get<sqlite::Statement>(insert));
    auto anchor = sqlite::prepare(
        parked->db, "SELECT arrival FROM parked WHERE path = ? ORDER BY arrival LIMIT 1");
    if (auto* error = std::get_if<sqlite::Error>(&anchor)) return error->message;
    parked->anchorOf = std::move(std::get<sqlite::Statement>(anchor));
    return parked;
  }

  // Spools both pieces first and inserts their places afterwards, so the table never points at a
  // piece whose append failed. Returns the error text, or nothing on success.
  std::optional<std::string> park(const std::string& path, const std::string& row,
                                  const std::string& detail) {
    // Without an open transaction SQLite would commit after each insert, which is far slower. It
    // is begun only when there is something to park.
    if (!inTransaction) {
      if (auto error = sqlite::exec(db, "BEGIN")) return error->message;
      inTransaction = true;
    }
    const std::optional<std::int64_t> rowAt = spool->append(row);
    const std::optional<std::int64_t> detailAt = spool->append(detail);
    if (!rowAt || !detailAt) return std::string("the spool could not be written");
    // If append gives 0 for a row of 400 bytes and 400 for details of 3000 bytes, the first
    // certificate stores 0, its path, 0, 400, 400, 3000.
    auto done = sqlite::run(
        *insert, {count, sqlite::Blob{path}, *rowAt, static_cast<std::int64_t>(row.size()),
                  *detailAt, static_cast<std::int64_t>(detail.size())});
    if (auto* error = std::get_if<sqlite::Error>(&done)) return error->message;
    // Raised only after the insert succeeded, so arrivals run 0, 1, 2 without gaps and no primary
    // key is used twice.
    ++count;
    return std::nullopt;
  }

  // Commits what park() has inserted, before finish() reads it back. A batch without certificates
  // never began a transaction, and a COMMIT would then be an error, hence the early return.
  std::optional<std::string> settle() {
    if (!inTransaction) return std::nullopt;
    // Cleared before the COMMIT, so a second call does not try a failed one again.
    inTransaction = false;
    if (auto error = sqlite::exec(db, "COMMIT")) return error->message;
    return std::nullopt;
  }

  // The arrival of the first certificate at `path`, or absent.
  std::optional<std::int64_t> arrivalOf(const std::string& path) {
    // A failed query and a path that was never parked both give an absent result. Arrival 0 is a
    // valid answer, so callers must test whether there is a value, not whether it is zero.
    auto rows = sqlite::run(*anchorOf, {sqlite::Blob{path}});
    const auto* found = std::get_if<std::vector<sqlite::Row>>(&rows);
    if (found == nullptr || found->empty()) return std::nullopt;
    return sqlite::asInteger((*found)[0][0]);
  }

  // How many certificates at `path` were parked; 0 when that cannot be read.
  std::int64_t countAt(const std::string& path) {
    // Works while the transaction is still open, since a connection sees its own uncommitted
    // inserts. The result goes to anchorOf as the number of earlier records at the path.
    auto counted = sqlite::prepare(db, "SELECT count(*) FROM parked WHERE path = ?");
    if (std::holds_alternative<sqlite::Error>(counted)) return 0;
    auto rows = sqlite::run(std::get<sqlite::Statement>(counted), {sqlite::Blob{path}});
    const auto* found = std::get_if<std::vector<sqlite::Row>>(&rows);
    if (found == nullptr || found->empty()) return 0;
    return sqlite::asInteger((*found)[0][0]);
  }

  // Copies the rows (or the details) to `out` in path order, arrival order
  // among equal paths. An error when the spool cannot be read back.
  std::optional<std::string> copyInPathOrder(std::ostream& out, bool details) {
    // Both queries return the place in column 0 and the size in column 1, so one loop serves rows
    // and details, and the same sort gives the two parts of the page the same order.
    auto prepared = sqlite::prepare(db, details ? "SELECT detail, detail_size FROM parked "
                                                  "ORDER BY path, arrival"
                                                : "SELECT row, row_size FROM parked "
                                                  "ORDER BY path, arrival");
    if (auto* error = std::get_if<sqlite::Error>(&prepared)) return error->message;
    sqlite::Statement& statement = std::get<sqlite::Statement>(prepared);
    // Steps through the result one entry at a time and holds a single piece in memory, so the size
    // of the batch does not matter here.
    while (true) {
      auto stepped = sqlite::step(statement);
      if (auto* error = std::get_if<sqlite::Error>(&stepped)) return error->message;
      if (std::get<sqlite::Step>(stepped) == sqlite::Step::kDone) return std::nullopt;
      std::optional<std::string> bytes =
          spool->read(sqlite::asInteger(sqlite::column(statement, 0)),
                      static_cast<std::size_t>(sqlite::asInteger(sqlite::column(statement, 1))));
      if (!bytes) return std::string("the spool could not be read back");
      // The stream is not tested here: it remembers a failed write, and finish() looks at its
      // state after the flush.
      out << *bytes;
    }
  }
};

// A constructor has no result to return, so a failed open is recorded in failure_ and parked_
// stays null. record() and finish() test both and then do nothing, and the caller learns of it
// through failure().
HtmlSink::HtmlSink(std::ostream& out, HtmlOptions options)
    : out_(out), options_(std::move(options)) {
  // Filled in before the first record, because appendImage calls the reader without testing
  // whether there is one.
  if (!options_.readImage) options_.readImage = readWholeFile;
  auto opened = Parked::open();
  if (auto* error = std::get_if<std::string>(&opened)) {
    failure_ = "could not keep the HTML report's rows: " + *error;
  } else {
    parked_ = std::move(std::get<std::unique_ptr<Parked>>(opened));
  }
}

// Defined in this file because a unique_ptr needs the complete type to delete it, and Parked is
// defined only here.
HtmlSink::~HtmlSink() = default;

// Kept as a copy, since record() needs to know whether there is an inventory or a policy, and
// finish() writes the header from it.
void HtmlSink::begin(const BatchInfo& batch) { batch_ = batch; }

// Renders both pieces completely before returning, so nothing of the record itself has to be kept
// for finish().
void HtmlSink::record(const CertificateRecord& record) {
  if (!parked_ || failure_) return;
  // The count is taken before this record is parked, so it does not count itself: the first at a
  // path gets 0 and a plain anchor, the second gets 1 and the suffix -2. The row's link and the id
  // of the details both use this anchor and have to agree.
  const std::string anchor = anchorOf(record.input.path, parked_->countAt(record.input.path));
  const bool tainted = record.outcome == Outcome::kAltered;
  const bool signedValues = record.signatureVerified;

  // The cells must follow the order of the heads in registerHeader, because the script pairs them
  // by index. The token in data-outcome is what the filter compares, and the number in data-sort
  // makes the Outcome column sort by the order of the enumerators instead of by the words shown.
  std::string row = "<tr data-outcome=\"" + outcomeToken(record.outcome) + "\"><td>" +
                    fragmentLink(record.input.path, anchor) + "</td><td data-sort=\"" +
                    std::to_string(static_cast<int>(record.outcome)) + "\">" +
                    badge(record.outcome) + "</td><td class=\"mono\" title=\"" +
                    escapeHtml(record.fingerprint.value_or("")) + "\">" +
                    escapeHtml(signerText(record)) + "</td><td>";
  // The cell itself is written even without an inventory, so that the columns stay aligned. With
  // one, "no row" is said only of a certificate whose signature verified; otherwise there is no
  // signed value to match and the cell stays empty.
  if (batch_.inventoryPath) {
    row += !record.inventoryRows.empty() ? rowsText(record.inventoryRows)
                                         : std::string(signedValues ? "no row" : "");
  }
  row += "</td>";
  for (std::string_view column : kColumns) {
    // The field is looked up only when the signature verified, so a value that is not known to be
    // signed cannot reach the table.
    std::optional<std::string> value = signedValues ? field(record, column) : std::nullopt;
    // Only a value that is present is marked. An absent field on an ALTERED certificate gets a
    // plain empty cell, without the dagger that the style adds to the class.
    row += tainted && value ? "<td class=\"tainted\">" : "<td>";
    row += escapeHtml(value.value_or("")) + "</td>";
  }
  row += "</tr>\n";

  std::string d = "<details class=\"cert\" id=\"" + anchor + "\"><summary>" +
                  badge(record.outcome) + " " + escapeHtml(record.input.path) + "</summary>";
  d += "<dl class=\"facts\">";
  d += "<dt>File</dt><dd class=\"mono\">" + escapeHtml(record.input.path) + "</dd>";
  if (record.fileSize) {
    d += "<dt>Size</dt><dd>" + std::to_string(*record.fileSize) + " bytes</dd>";
  }
  // An absent digest and an empty one are treated alike, with no line at all instead of a label
  // with nothing beside it. The verdict and the ending below follow the same rule.
  if (record.fileSha256 && !record.fileSha256->empty()) {
    d += "<dt>SHA-256</dt><dd class=\"mono\">" + escapeHtml(*record.fileSha256) + "</dd>";
  }
  if (record.workerError) {
    d += "<dt>Error</dt><dd class=\"failure\">" + escapeHtml(*record.workerError) + "</dd>";
  }
  if (record.exitCode) {
    d += "<dt>kavelorne-verify exit</dt><dd>" + std::to_string(*record.exitCode) + "</dd>";
  }
  if (record.verdictHeadline && !record.verdictHeadline->empty()) {
    d += "<dt>kavelorne-verify verdict</dt><dd>" + escapeHtml(*record.verdictHeadline) + "</dd>";
  }
  if (record.fatalMessage && !record.fatalMessage->empty()) {
    d += "<dt>Ended</dt><dd>" + escapeHtml(*record.fatalMessage) + "</dd>";
  }
  if (record.fingerprint) {
    d += "<dt>Signing key</dt><dd class=\"mono\">" + escapeHtml(*record.fingerprint) + "</dd>";
  }
  // When trust was not asked there is no Signer line, since any wording would suggest a check that
  // was not made.
  switch (record.trust) {
    case Trust::kTrusted:
      d += "<dt>Signer</dt><dd>trusted: " + escapeHtml(record.trustLabel) + "</dd>";
      break;
    case Trust::kNotTrusted:
      d += "<dt>Signer</dt><dd>signer not trusted</dd>";
      break;
    case Trust::kNotAsked:
      break;
  }
  if (!record.trustReason.empty()) {
    d += "<dt>Key validity</dt><dd>" + escapeHtml(record.trustReason) + "</dd>";
  }
  // Here "no row" is written for every certificate without a match, while the table cell above
  // says so only when the signature verified.
  if (batch_.inventoryPath) {
    d += "<dt>Inventory</dt><dd>" +
         (record.inventoryRows.empty() ? std::string("no row") : rowsText(record.inventoryRows)) +
         "</dd>";
  }
  if (record.fromRegister) {
    d += "<dt>Register</dt><dd>taken from an earlier run, not verified again</dd>";
  }
  // A merge that mixed records of several builds, trust lists, policies or
  // ink checks shows each record's own where it is not the page's.
  if (record.madeUnder && *record.madeUnder != madeUnderOf(batch_)) {
    const MadeUnder& made = *record.madeUnder;
    // The digests of trust list and policy may be empty, which is shown as "none", so that each of
    // the four parts always has something after its name.
    d += "<dt>Made under</dt><dd>build <span class=\"mono\">" + escapeHtml(made.buildId) +
         "</span>; trust list " +
         (made.trustDigest.empty()
              ? std::string("none")
              : "<span class=\"mono\">" + escapeHtml(made.trustDigest) + "</span>") +
         "; policy " +
         (made.policyDigest.empty()
              ? std::string("none")
              : "<span class=\"mono\">" + escapeHtml(made.policyDigest) + "</span>") +
         "; ink check " + escapeHtml(made.ink) + "</dd>";
  }
  d += "</dl>";
  appendFindings(d, record);
  // A record without a judgement looks the same whether or not the batch had a policy, so
  // appendPolicy has to be told which it is.
  appendPolicy(d, record, batch_.policyPath.has_value());
  appendManifest(d, record);
  if (record.ink) appendInk(d, *record.ink, options_);
  // Report and error text share one block, in that order, which starts closed inside the
  // certificate's own. The script opens closed blocks before printing, so this text is on paper
  // too.
  if (!record.reportText.empty() || !record.errorText.empty()) {
    d += "<details><summary>kavelorne-verify report</summary><pre class=\"report\">" +
         escapeHtml(record.reportText + record.errorText) + "</pre></details>";
  }
  d += "</details>\n";

  // Done last, when both pieces are complete. A failure here makes each later call of record()
  // return at its first line, and finish() then writes no page.
  if (std::optional<std::string> error = parked_->park(record.input.path, row, d)) {
    failure_ = "could not keep the HTML report's rows: " + *error;
  }
}

namespace {

// The page up to its main part: the head with its policy, and the facts of
// the batch (when, by which build, with what trust, inventory, ink check and
// policy).
std::string pageHeader(const BatchInfo& batch) {
  std::string o;
  o += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // default-src 'none' blocks whatever is not allowed after it: images only from data:, and one
  // style and one script by hash. A style attribute or an inline event handler anywhere in the
  // page would therefore be blocked. The hashes are computed from the same constants that are
  // pasted in, so editing those needs no change here. The trusted types rule makes supporting
  // browsers refuse plain strings where markup is expected, so the script must build its nodes
  // through the DOM.
  o += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
       "style-src " +
       cspHashSource(kStyle) + "; script-src " + cspHashSource(kScript) +
       "; base-uri 'none'; form-action 'none'; require-trusted-types-for 'script'\">\n";
  o += "<meta name=\"referrer\" content=\"no-referrer\">\n";
  o += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  // An empty data: icon keeps the browser from asking for a favicon.
  o += "<link rel=\"icon\" href=\"data:,\">\n";
  // kStyle must stand directly between the tags, with nothing added, or its hash no longer matches
  // the policy.
  o += "<title>Certificate audit</title>\n<style>" + std::string(kStyle) + "</style>\n</head>\n";
  o += "<body>\n<header>\n<h1>Certificate audit</h1>\n<dl class=\"facts\">";
  o += "<dt>Checked</dt><dd>" + escapeHtml(batch.startedAt) + "</dd>";
  o += "<dt>By</dt><dd class=\"mono\">" + escapeHtml(batch.buildId) + "</dd>";
  // The words are joined with single spaces and no quoting, so the line is for reading and not for
  // pasting into a shell. It is escaped as a whole after joining.
  if (!batch.arguments.empty()) {
    std::string command = "kavelorne-audit";
    for (const std::string& argument : batch.arguments) command += " " + argument;
    o += "<dt>Command</dt><dd class=\"mono\">" + escapeHtml(command) + "</dd>";
  }
  o += "<dt>Trusted signers</dt><dd>";
  // The test is on the list of signers, not on the trust file: signers can be present without a
  // file, and then the list is shown with no file name above it. A signer with an empty label
  // appears as "expected".
  if (batch.trust.empty()) {
    o += "none given: signers were not checked against a list";
  } else {
    if (batch.trustFilePath) {
      o += "<span class=\"mono\">" + escapeHtml(*batch.trustFilePath) + "</span>";
    }
    o += "<ul class=\"findings\">";
    for (const auto& [fingerprint, label] : batch.trust) {
      o += "<li>" + (label.empty() ? std::string("expected") : escapeHtml(label)) +
           " <span class=\"mono note\">" + escapeHtml(fingerprint) + "</span></li>";
    }
    o += "</ul>";
  }
  o += "</dd><dt>Inventory</dt><dd>";
  if (batch.inventoryPath) {
    o += "<span class=\"mono\">" + escapeHtml(*batch.inventoryPath) +
         "</span>, signed field <code>" + escapeHtml(batch.matchField) +
         "</code> matched with column <code>" + escapeHtml(batch.matchColumn) + "</code>";
  } else {
    o += "none given";
  }
  o += "</dd><dt>Ink check</dt><dd>";
  switch (batch.ink) {
    case BatchInfo::Ink::kOff:
      o += "off";
      break;
    case BatchInfo::Ink::kDeterministic:
      o += "on";
      break;
    case BatchInfo::Ink::kOcr:
      o += "on, with OCR";
      break;
  }
  o += "</dd><dt>Policy</dt><dd>" +
       (batch.policyPath ? "<span class=\"mono\">" + escapeHtml(*batch.policyPath) + "</span>"
                          : std::string("none given"));
  // The Policy entry is still open at this point. A shard closes it and opens an entry of its own,
  // and the line after this test closes whichever of the two came last.
  if (batch.shard) {
    o += "</dd><dt>Shard</dt><dd>" + std::to_string(batch.shard->first) + " of " +
         std::to_string(batch.shard->second);
  }
  o += "</dd></dl>\n</header>\n";

  return o;
}

// The summary section: the chart and the same counts as numbers, the
// exit status, inventory coverage, and the lists, each path linked with
// `linkTo` to its details.
template <typename LinkTo>
std::string summarySection(const Summary& summary, const LinkTo& linkTo) {
  std::string o;
  // The chart and the same counts as numbers.
  o += "<main>\n<section id=\"summary\">\n<h2>Summary</h2>\n<div class=\"summary-grid\">\n";
  // Starts at 1 and not 0, so that a batch whose counts are all zero does not divide by zero when
  // the bars are scaled.
  std::int64_t most = 1;
  for (const auto& [outcome, n] : summary.counts) most = std::max(most, n);
  constexpr int kLabel = 150, kBar = 260, kRow = 24;
  // Each outcome takes 24 units and 4 are left over for the margins, so eight outcomes give 8 * 24
  // + 4 = 196.
  const int height = static_cast<int>(summary.counts.size()) * kRow + 4;
  o += "<svg class=\"chart\" role=\"img\" aria-labelledby=\"chart-title\" width=\"" +
       std::to_string(kLabel + kBar + 60) + "\" height=\"" + std::to_string(height) +
       "\" viewBox=\"0 0 " + std::to_string(kLabel + kBar + 60) + " " + std::to_string(height) +
       "\"><title id=\"chart-title\">Certificates by outcome</title>";
  int y = 2;
  for (const auto& [outcome, n] : summary.counts) {
    // Multiplied before dividing, as n / most alone would be 0 for every count below the largest.
    // With 40 as the largest, a count of 10 gives 10 * 260 / 40 = 65, and 40 itself gives the full
    // 260. A count of 1 beside 300 rounds down to no bar at all, and only its number shows.
    const std::int64_t width = n * kBar / most;
    o += "<text x=\"0\" y=\"" + std::to_string(y + 16) + "\">" + shownOutcome(outcome) + "</text>";
    o += "<rect class=\"bar-" + outcomeToken(outcome) + "\" x=\"" + std::to_string(kLabel) +
         "\" y=\"" + std::to_string(y + 3) + "\" width=\"" + std::to_string(width) +
         "\" height=\"" + std::to_string(kRow - 6) + "\"/>";
    // The number stands 6 units after its bar. The longest bar ends at 150 + 260 = 410 and its
    // number starts at 416, which leaves 54 of the chart's 470 units for digits.
    o += "<text x=\"" + std::to_string(kLabel + width + 6) + "\" y=\"" + std::to_string(y + 16) +
         "\">" + std::to_string(n) + "</text>";
    y += kRow;
  }
  o += "</svg>\n<table class=\"counts\"><thead><tr><th>Outcome</th><th class=\"num\">Certificates"
       "</th></tr></thead><tbody>";
  for (const auto& [outcome, n] : summary.counts) {
    o += "<tr><td>" + badge(outcome) + "</td><td class=\"num\">" + std::to_string(n) + "</td></tr>";
  }
  o += "</tbody><tfoot><tr><th>Total</th><th class=\"num\">" + std::to_string(summary.total) +
       "</th></tr></tfoot></table>\n";
  o += "<dl class=\"facts\"><dt>Batch exit status</dt><dd>" + std::to_string(summary.exitCode) +
       "</dd>";
  if (summary.inventoryGiven) {
    o += "<dt>Inventory coverage</dt><dd>" + std::to_string(summary.inventoryRowsCovered) + " of " +
         std::to_string(summary.inventoryRowsTotal) +
         " rows covered by a certificate that passes</dd>";
  }
  if (summary.registerHead) {
    o += "<dt>Register head</dt><dd class=\"mono\">" + escapeHtml(*summary.registerHead) + "</dd>";
  }
  o += "</dl>\n</div>\n";

  // An empty list writes nothing, so no heading stands alone. `title` goes in as it is and has to
  // be fixed text from this code. linkTo returns finished markup, whereas the row's value is
  // escaped here.
  auto rowList = [&](const std::string& title, const std::vector<InventoryRow>& rows) {
    if (rows.empty()) return;
    o += "<h3>" + title + "</h3><ul class=\"findings\">";
    for (const InventoryRow& row : rows) {
      o += "<li>row " + std::to_string(row.row) + ": <span class=\"mono\">" +
           escapeHtml(row.value) + "</span>";
      for (const std::string& path : row.paths) o += " \xE2\x80\x94 " + linkTo(path);
      o += "</li>";
    }
    o += "</ul>\n";
  };
  // The same for plain lists of paths: empty means no heading, and the links come ready made.
  auto pathList = [&](const std::string& title, const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    o += "<h3>" + title + "</h3><ul class=\"findings\">";
    for (const std::string& path : paths) o += "<li>" + linkTo(path) + "</li>";
    o += "</ul>\n";
  };
  // These lists mean something only when there is an inventory, so they are skipped without one.
  // The policy list and the flags below do not depend on it.
  if (summary.inventoryGiven) {
    rowList("Inventory rows with no certificate", summary.rowsWithoutCertificate);
    rowList("Inventory rows whose certificates do not pass", summary.rowsWithoutPassingCertificate);
    rowList("Inventory rows matched by several certificates", summary.rowsWithSeveralCertificates);
    pathList("Certificates that match no inventory row", summary.certificatesWithoutRow);
  }
  pathList("Genuine but not acceptable", summary.notAcceptable);
  if (!summary.flags.empty()) {
    o += "<h3>Across certificates</h3><ul class=\"findings\">";
    for (const CrossFlag& flag : summary.flags) {
      // Each case opens a list item that is closed only after the paths have been added below, so
      // a new kind has to open one as well.
      switch (flag.kind) {
        case CrossFlag::Kind::kCertificateIdReused:
          o += "<li>certificateId <span class=\"mono\">" + escapeHtml(flag.value) +
               "</span> on certificates whose manifests are not all the same:";
          break;
        case CrossFlag::Kind::kSameContent:
          o += "<li>the same file (SHA-256 <span class=\"mono\">" + escapeHtml(flag.value) +
               "</span>) under several paths:";
          break;
        case CrossFlag::Kind::kSameMatchedValue:
          o += "<li>matched value <span class=\"mono\">" + escapeHtml(flag.value) +
               "</span> on several certificates:";
          break;
      }
      for (const std::string& path : flag.paths) o += " " + linkTo(path);
      o += "</li>";
    }
    o += "</ul>\n";
  }
  // Only the section ends here. The main element stays open for the register and the details, and
  // finish() closes it.
  o += "</section>\n";

  return o;
}

// The certificates section up to its rows: the controls and the head of
// the register, one row per certificate.
std::string registerHeader() {
  std::string o;
  o += "<section id=\"certificates\">\n<h2>Certificates</h2>\n";
  // The controls start hidden and the script reveals them, so a reader without scripts sees none
  // that do nothing. The ids are the ones the script looks up.
  o += "<div class=\"controls\" id=\"controls\" hidden><span><label for=\"filter-outcome\">Outcome"
       "</label><select id=\"filter-outcome\"><option value=\"\">all</option>";
  // The option values are the same tokens that record() puts in data-outcome, as the script
  // compares the two for equality.
  for (Outcome outcome : kOutcomes) {
    o += "<option value=\"" + outcomeToken(outcome) + "\">" + shownOutcome(outcome) + "</option>";
  }
  o += "</select></span><span><label for=\"filter-text\">Search</label><input type=\"search\" "
       "id=\"filter-text\" autocomplete=\"off\"></span><span id=\"shown-count\" "
       "class=\"note\" aria-live=\"polite\"></span></div>\n";
  // data-key is the name that the fragment's sort part carries, as in sort=path, so renaming one
  // makes saved links lose their sorting.
  o += "<div class=\"scroll\"><table class=\"register\" id=\"register\"><thead><tr>"
       "<th data-key=\"path\" aria-sort=\"none\">Path</th>"
       "<th data-key=\"outcome\" aria-sort=\"none\">Outcome</th>"
       "<th data-key=\"signer\" aria-sort=\"none\">Signer</th>"
       "<th data-key=\"inventory\" aria-sort=\"none\">Inventory</th>";
  // The same array drives the cells in record(), so heads and signed values stay in step when a
  // column is added.
  for (std::string_view column : kColumns) {
    o += "<th data-key=\"" + std::string(column) + "\" aria-sort=\"none\">" + std::string(column) +
         "</th>";
  }
  // The table body is left open for the rows; finish() copies them in and then closes it.
  o += "</tr></thead>\n<tbody>\n";
  return o;
}

}  // namespace

// After an earlier failure nothing at all is written to the stream. Otherwise the page goes out
// from top to bottom, and each part closes or continues what the one before left open.
void HtmlSink::finish(const Summary& summary) {
  if (!parked_ || failure_) return;
  if (std::optional<std::string> error = parked_->settle()) {
    failure_ = "could not keep the HTML report's rows: " + *error;
    return;
  }
  // The summary's lists name certificates by path; each links to its details.
  auto linkTo = [&](const std::string& path) {
    // Anchor number 0 belongs to the first certificate at the path, so that is where a summary
    // link leads when several share it. A path with no details on this page is shown as plain text
    // instead of as a dead link.
    return parked_->arrivalOf(path) ? fragmentLink(path, anchorOf(path, 0)) : escapeHtml(path);
  };

  std::string o = pageHeader(batch_);
  o += summarySection(summary, linkTo);
  o += registerHeader();
  out_ << o;
  // The error is held back and not returned at once, so that the rest of the page is still
  // written. Each piece is read whole before it is written, so a failed read does not leave half a
  // row behind.
  std::optional<std::string> spoolError = parked_->copyInPathOrder(out_, false);
  o = "</tbody></table></div>\n";
  o += "<p class=\"note\">\xE2\x80\xA0 a value signed on a certificate that is ALTERED: what was "
       "signed, not a record of the drive. Signed fields are shown only where the signature "
       "verified.</p>\n</section>\n";

  o += "<section id=\"details\">\n<h2>Details</h2>\n";
  out_ << o;
  // Skipped when the rows could not be read back, which also keeps the first error from being
  // overwritten.
  if (!spoolError) spoolError = parked_->copyInPathOrder(out_, true);
  // The script comes last because it runs as soon as it is parsed and needs the table and the
  // controls to exist by then. kScript too must touch its tags on both sides to match its hash.
  out_ << "</section>\n</main>\n<script>" << kScript << "</script>\n</body>\n</html>\n";
  // Pushes out what is still buffered, so that a write error shows in the stream's state before it
  // is tested below.
  out_.flush();
  // When reading the spool and writing the page both failed, the spool error is the one reported.
  if (spoolError) {
    failure_ = "could not keep the HTML report's rows: " + *spoolError;
  } else if (!out_) {
    failure_ = "could not write the HTML report";
  }
}

// Absent means no failure so far. Only after finish() does that answer cover the page itself, as
// nothing is written to the stream before.
std::optional<std::string> HtmlSink::failure() const { return failure_; }

}  // namespace kv::audit
