// A scripted recognition engine, so that the OCR comparison is tested for
// what it decides (which words disagree, their boxes, what counts as text)
// and never for how a real engine spells a word on a given font.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ocr.h"

namespace kv::testing {

class FakeOcrEngine final : public ocr::Engine {
 public:
  enum class Look { kLine, kWord, kCharacter };

  // What reading the whole page gives.
  std::vector<ocr::OcrWord> pageWords;
  // What a look at `box` of `image` reads; unset reads nothing ("").
  std::function<std::string(Look, const render::GreyBitmap& image, ocr::PixelBox box)> look;
  // With a deadline set, the calls that finish before it passes; from the
  // next one on every call fails and pastDeadline() is true. -1: never.
  int callsBeforeDeadline = -1;
  bool failPage = false;  // readPage fails inside the engine

  // Every region looked at, in order.
  std::vector<std::pair<Look, ocr::PixelBox>> looks;

  std::optional<std::vector<ocr::OcrWord>> readPage(const render::GreyBitmap&, int) override {
    if (timedOut() || failPage) return std::nullopt;
    return pageWords;
  }
  std::optional<std::string> readLine(const render::GreyBitmap& image, int,
                                      ocr::PixelBox box) override {
    return region(Look::kLine, image, box);
  }
  std::optional<std::string> readWord(const render::GreyBitmap& image, int,
                                      ocr::PixelBox box) override {
    return region(Look::kWord, image, box);
  }
  std::optional<std::string> readCharacter(const render::GreyBitmap& image, int,
                                           ocr::PixelBox box) override {
    return region(Look::kCharacter, image, box);
  }
  void setDeadline(std::chrono::steady_clock::time_point deadline) override {
    deadlineSet_ = deadline != std::chrono::steady_clock::time_point();
    calls_ = 0;
  }
  bool pastDeadline() const override {
    return deadlineSet_ && callsBeforeDeadline >= 0 && calls_ > callsBeforeDeadline;
  }
  bool inAlphabet(char32_t scalar) const override { return scalar < 0x250; }
  ocr::EngineVersions versions() const override { return {"fake", "scripted"}; }

  std::size_t looksOfKind(Look kind) const {
    std::size_t n = 0;
    for (const auto& [k, box] : looks) n += k == kind ? 1 : 0;
    return n;
  }

 private:
  bool timedOut() {
    ++calls_;
    return pastDeadline();
  }
  std::optional<std::string> region(Look kind, const render::GreyBitmap& image, ocr::PixelBox box) {
    if (timedOut()) return std::nullopt;
    looks.emplace_back(kind, box);
    return look ? look(kind, image, box) : std::string();
  }

  bool deadlineSet_ = false;
  int calls_ = 0;
};

// One word of a page reading (ASCII), its characters side by side across
// `box`.
inline ocr::OcrWord ocrWord(const std::string& text, ocr::PixelBox box, float confidence = 90) {
  ocr::OcrWord word{text, box, confidence, {}};
  const int n = static_cast<int>(text.size());
  for (int i = 0; i < n; ++i) {
    const int left = box.left + (box.right - box.left) * i / n;
    const int right = box.left + (box.right - box.left) * (i + 1) / n;
    word.symbols.push_back(
        {text.substr(static_cast<std::size_t>(i), 1), {left, box.top, right, box.bottom}});
  }
  return word;
}

}  // namespace kv::testing
