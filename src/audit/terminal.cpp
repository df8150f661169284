/*
 * Turns certificate records and the final summary into text for a person, and keeps a progress
 * line that is redrawn in place. terminalLine builds the line of one record, TerminalSink writes
 * it at once, and finish adds the counts, inventory gaps, flags and exit status after the last
 * record. ProgressLine keeps its own counts and writes to its own stream, so the caller must clear
 * it before other output reaches the same terminal and draw it again afterwards.
 */
#include "audit/terminal.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "audit/batch.h"
#include "outcome/shown.h"

namespace kv::audit {
namespace {

// outcome::shown keeps line feeds and tabs, which a report needs; a register
// line must stay one line whatever a file name or a value holds.
std::string shownOnOneLine(std::string_view value) {
  // The escapes are visible characters, not control codes: a name made of "a", a tab and "b" comes
  // out as a\x09b.
  std::string text;
  for (char c : outcome::shown(value)) {
    if (c == '\n') {
      text += "\\x0A";
    } else if (c == '\t') {
      text += "\\x09";
    } else {
      text.push_back(c);
    }
  }
  return text;
}

std::string quoted(const std::string& value) { return "'" + shownOnOneLine(value) + "'"; }

std::string shownList(const std::vector<std::string>& paths) {
  std::string list;
  for (const std::string& p : paths) list += (list.empty() ? "" : ", ") + shownOnOneLine(p);
  return list;
}

std::string exitMeaning(int code) {
  switch (code) {
    case 0:
      return "every certificate passed";
    case 1:
      return "some certificate is ALTERED";
    case 4:
      return "some certificate is INDETERMINATE, unreadable, in error or needs review";
    case 5:
      return "some signer is not trusted";
    case 6:
      return "the inventory is not covered";
    case 7:
      return "every certificate is genuine, some are not acceptable under the policy";
    case 8:
      return "an output could not be written in full";
    default:
      return "";
  }
}

}  // namespace

std::string terminalLine(const CertificateRecord& r) {
  std::string line(outcomeWords(r.outcome));
  // Pads the outcome to 18 characters so that the paths line up: PASSED gets 12 spaces. The max
  // keeps resize from cutting longer words short.
  line.resize(std::max<std::size_t>(line.size(), 18), ' ');
  line += "  " + shownOnOneLine(r.input.path);
  // A trusted entry without a label falls through to the fingerprint, as an untrusted key does, so
  // the line still tells which key it was.
  if (r.trust == Trust::kTrusted && !r.trustLabel.empty()) {
    line += "  signer " + shownOnOneLine(r.trustLabel);
  } else if (r.fingerprint) {
    line += "  key " + *r.fingerprint;
  }
  if (!r.trustReason.empty()) line += "  " + shownOnOneLine(r.trustReason);
  // A worker error takes the place of the fatal message; the two are not shown together.
  if (r.workerError) {
    line += "  " + *r.workerError;
  } else if (r.fatalMessage && !r.fatalMessage->empty()) {
    line += "  " + shownOnOneLine(*r.fatalMessage);
  }
  if (r.ink) {
    const std::size_t n = r.ink->findings.size();
    if (n > 0) {
      const ink::Finding& first = r.ink->findings.front();
      line += "  ink: " + std::to_string(n) + (n == 1 ? " finding, " : " findings, first ") +
              std::string(ink::codeName(first.code)) + " on page " + std::to_string(first.page);
    }
    // Stands apart from the findings, so a check that stopped early can show both what it found
    // and why it is incomplete.
    if (r.ink->error) line += "  ink check incomplete: " + shownOnOneLine(*r.ink->error);
  }
  if (r.policy && r.policy->met) {
    line += "  policy met";
  } else if (r.policy && !r.policy->notMet.empty()) {
    // Only the first unmet rule is spelled out, to keep the line short; with three unmet, it ends
    // in "(and 2 more)".
    const RuleNotMet& rule = r.policy->notMet.front();
    // A field that is there but empty reads "is ''", which differs from a field that is absent.
    line += "  policy line " + std::to_string(rule.line) +
            " not met: " + shownOnOneLine(rule.field) +
            (rule.valueFound ? " is " + quoted(*rule.valueFound) : std::string(" is absent"));
    if (r.policy->notMet.size() > 1) {
      line += " (and " + std::to_string(r.policy->notMet.size() - 1) + " more)";
    }
  }
  return line;
}

void TerminalSink::record(const CertificateRecord& record) {
  out_ << terminalLine(record) << '\n';
  out_.flush();
}

void TerminalSink::finish(const Summary& s) {
  out_ << '\n' << s.total << (s.total == 1 ? " certificate" : " certificates");
  std::string counts;
  for (const auto& [outcome, n] : s.counts) {
    // Outcomes with no certificate are left out, and the first one shown brings the colon, as in
    // "2 certificates: 2 passed".
    if (n == 0) continue;
    std::string words(outcomeWords(outcome));
    // tolower is undefined for negative values other than EOF, and a plain char can be negative,
    // hence the cast through unsigned char.
    for (char& c : words) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    counts += (counts.empty() ? ": " : ", ") + std::to_string(n) + " " + words;
  }
  out_ << counts << '\n';

  if (s.inventoryGiven) {
    out_ << "Inventory: " << s.inventoryRowsCovered << " of " << s.inventoryRowsTotal
         << " rows covered (" << shownOnOneLine(s.matchField) << " = column "
         << quoted(s.matchColumn) << ")\n";
    for (const InventoryRow& row : s.rowsWithoutCertificate) {
      out_ << "  row " << row.row << " " << quoted(row.value) << ": no certificate\n";
    }
    for (const InventoryRow& row : s.rowsWithoutPassingCertificate) {
      out_ << "  row " << row.row << " " << quoted(row.value) << ": no certificate that passes ("
           << shownList(row.paths) << ")\n";
    }
    for (const InventoryRow& row : s.rowsWithSeveralCertificates) {
      out_ << "  row " << row.row << " " << quoted(row.value) << ": " << row.paths.size()
           << " certificates (" << shownList(row.paths) << ")\n";
    }
    for (const std::string& path : s.certificatesWithoutRow) {
      out_ << "  no row for " << shownOnOneLine(path) << "\n";
    }
  }
  if (!s.notAcceptable.empty()) {
    out_ << "Genuine but not acceptable: " << shownList(s.notAcceptable) << "\n";
  }
  for (const CrossFlag& flag : s.flags) {
    // Each case writes the head of a line and leaves it open; the list of paths after the switch
    // completes it.
    switch (flag.kind) {
      case CrossFlag::Kind::kCertificateIdReused:
        out_ << "Flag: certificateId " << quoted(flag.value) << " on " << flag.paths.size()
             << " certificates whose manifests are not all the same: ";
        break;
      case CrossFlag::Kind::kSameContent:
        out_ << "Flag: the same file under " << flag.paths.size() << " paths: ";
        break;
      case CrossFlag::Kind::kSameMatchedValue:
        out_ << "Flag: " << shownOnOneLine(s.matchField) << " " << quoted(flag.value) << " on "
             << flag.paths.size() << " certificates: ";
        break;
    }
    out_ << shownList(flag.paths) << "\n";
  }
  // The receipt: kept elsewhere, it lets check-register --head show later
  // that the register's history up to this run was not edited.
  if (s.registerHead) out_ << "Register head: " << *s.registerHead << "\n";
  out_ << "Exit status " << s.exitCode << ": " << exitMeaning(s.exitCode) << "\n";
  out_.flush();
}

ProgressLine::ProgressLine(std::ostream& err, std::int64_t total)
    : err_(err), total_(total), start_(std::chrono::steady_clock::now()) {}

void ProgressLine::counted(Outcome outcome) {
  ++done_;
  ++counts_[outcome];
}

void ProgressLine::clear() {
  // Without a drawn line there is nothing to wipe, so repeated calls write no escape sequences.
  if (!drawn_) return;
  err_ << "\r\x1b[K";
  err_.flush();
  drawn_ = false;
}

void ProgressLine::draw() {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // The average since construction, not the recent speed. With no time elapsed it is 0, which also
  // keeps the estimate below from dividing by zero.
  const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
  char head[160];
  std::snprintf(head, sizeof head, "%lld/%lld  %.1f/s", static_cast<long long>(done_),
                static_cast<long long>(total_), rate);
  std::string line = head;
  if (rate > 0 && done_ < total_) {
    // With 30 of 120 done in 10 seconds the rate is 3 a second, 90 are left, and the line says
    // "0:30 left". Minutes are not split into hours.
    const long long left = static_cast<long long>(static_cast<double>(total_ - done_) / rate);
    char eta[64];
    std::snprintf(eta, sizeof eta, "  %lld:%02lld left", left / 60, left % 60);
    line += eta;
  }
  for (const auto& [outcome, n] : counts_) {
    std::string words(outcomeWords(outcome));
    for (char& c : words) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    line += "  " + words + " " + std::to_string(n);
  }
  // No line feed follows, so the cursor stays on this line for the next draw or clear. The erase
  // removes the tail of a longer line drawn before.
  err_ << "\r\x1b[K" << line;
  err_.flush();
  drawn_ = true;
}

}  // namespace kv::audit
