#include "ink/ocr_check.h"

#include <algorithm>
#include <string>
#include <utility>

namespace kv::ink {

std::vector<Finding> ocrFindings(const OcrPageResult& result, std::int64_t pageNumber) {
  std::vector<Finding> findings;
  for (const OcrDisagreement& d : result.disagreements) {
    Finding f;
    f.severity = "review";
    f.page = pageNumber;
    f.box = d.box;
    f.seen = d.read.empty() ? std::string("nothing visible") : d.read;
    f.check = "OCR reading";
    if (d.declared.empty()) {
      f.code = "inkOcrUndeclaredText";
      f.mechanism = "ink that declares no text reads as text";
    } else {
      f.code = "inkOcrDisagrees";
      f.declaredWords = {d.declared};
      f.mechanism = "the drawn word does not read as the declared word";
    }
    findings.push_back(std::move(f));
  }
  return findings;
}

std::optional<OcrPage> ocrPage(render::RenderDocument& document, ocr::Engine& engine, int index) {
  const std::optional<render::GreyBitmap> drawn =
      document.renderGrey(index, kOcrDpi, render::Glyphs::kAll);
  const std::optional<std::vector<render::Word>> words = document.words(index);
  if (!drawn || !words) return std::nullopt;
  const std::optional<OcrPageResult> read = compareWithOcr(engine, *drawn, kOcrDpi, *words);
  if (!read) return std::nullopt;
  return OcrPage{ocrFindings(*read, index + 1), read->wordsCompared, read->wordsNotCheckable};
}

}  // namespace kv::ink
