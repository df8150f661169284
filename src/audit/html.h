// The batch as one self-contained HTML page a person can hand on: a header
// with what was checked, the summary (counts as an inline SVG chart and as
// numbers, inventory coverage, cross-certificate flags), one table row per
// certificate and, per certificate, its details. Nothing is loaded from
// anywhere: the style sheet and the script are in the page, the ink check's
// images are inlined as data: URIs, and a Content-Security-Policy forbids
// every other source, inline event handlers included.
//
// Every value that came from a document (paths, manifest keys and values,
// finding texts, the ink check's texts) goes through escapeHtml() and is only
// ever text or a quoted attribute value, never markup; the script receives no
// value: it sorts and filters the rows the page already holds.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "audit/record.h"
#include "audit/sink.h"

namespace kv::audit {

// `value` made inert in HTML text and in a double- or single-quoted attribute
// value: & < > " ' become character references; bytes that are not
// well-formed UTF-8, C0 controls other than TAB and LF, DEL, C1 controls and
// the bidirectional embedding, override and isolate controls become U+FFFD,
// so that a value can neither end an element nor make a path read backwards.
std::string escapeHtml(std::string_view value);

struct HtmlOptions {
  // Reads an image the ink check wrote, by the path its result names; absent
  // when the file cannot be read. Only PNG bytes are inlined; anything else is
  // named as missing. The default reads the file system.
  std::function<std::optional<std::string>(const std::string& path)> readImage;
};

// Writes the page to `out` at finish(). Rows and details are rendered as each
// record arrives and parked in a spool (a temporary file, with their order
// in a temporary SQLite index), so the page for a million certificates
// costs the parent no more memory than one for ten; the page lists them by
// path, whatever order they finished in.
class HtmlSink : public Sink {
 public:
  explicit HtmlSink(std::ostream& out, HtmlOptions options = {});
  ~HtmlSink() override;

  void begin(const BatchInfo& batch) override;
  void record(const CertificateRecord& record) override;
  void finish(const Summary& summary) override;
  // Set when the page could not be written out whole (the spool included).
  std::optional<std::string> failure() const override;

  struct Parked;

 private:
  std::ostream& out_;
  HtmlOptions options_;
  BatchInfo batch_;
  std::unique_ptr<Parked> parked_;  // the rendered rows and details; numbers the anchors
  std::optional<std::string> failure_;
};

// The inline script and style sheet, exactly as the page carries them, and the
// CSP source expression ('sha256-<Base64>') that allows a given inline text.
std::string_view htmlScript();
std::string_view htmlStyle();
std::string cspHashSource(std::string_view inlineText);

}  // namespace kv::audit
