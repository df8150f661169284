#include "ink/ocr_check.h"

#include <algorithm>
#include <cmath>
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
      f.declaredWords = d.declared;
      f.mechanism = "the drawn word does not read as the declared word";
    }
    findings.push_back(std::move(f));
  }
  return findings;
}

namespace {

// The renderer draws no more pixels than this, whatever it is asked for.
constexpr double kDrawingCap = 16e6;

}  // namespace

double ocrDpiFor(double widthPoints, double heightPoints) {
  const double inches = (widthPoints / 72) * (heightPoints / 72);
  if (!(inches > 0) || inches * kOcrDpi * kOcrDpi <= kDrawingCap) return kOcrDpi;
  return std::floor(std::sqrt(kDrawingCap / inches));
}

std::optional<OcrPage> ocrPage(render::RenderDocument& document, ocr::Engine& engine, int index,
                               double widthPoints, double heightPoints) {
  double dpi = ocrDpiFor(widthPoints, heightPoints);
  const std::optional<render::GreyBitmap> drawn =
      document.renderGrey(index, dpi, render::Glyphs::kAll);
  const std::optional<std::vector<render::Word>> words = document.words(index);
  if (!drawn || !words) return std::nullopt;
  // Should the renderer still have drawn it smaller, its width says how much.
  if (widthPoints > 0 && drawn->width > 0) dpi = std::min(dpi, drawn->width * 72 / widthPoints);
  const std::optional<OcrPageResult> read = compareWithOcr(engine, *drawn, dpi, *words);
  if (!read) return std::nullopt;
  return OcrPage{ocrFindings(*read, index + 1), read->wordsCompared, read->wordsNotCheckable, dpi};
}

}  // namespace kv::ink
