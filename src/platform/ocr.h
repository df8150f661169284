// Character recognition of rendered pages, in plain types. Implemented over
// tesseract's LSTM engine; nothing here includes a tesseract header, so the
// ink check can be tested against a fake engine.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/render.h"

namespace kv::ocr {

using render::GreyBitmap;

// A rectangle in pixels, origin at the top left, right and bottom exclusive.
struct PixelBox {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// One recognised character (a unit of the model's alphabet) and its box.
struct OcrSymbol {
  std::string text;  // UTF-8
  PixelBox box;
};

// One recognised word, its box, the engine's confidence (0..100) and its
// characters in reading order.
struct OcrWord {
  std::string text;  // UTF-8
  PixelBox box;
  float confidence = 0;
  std::vector<OcrSymbol> symbols;
};

struct EngineVersions {
  std::string engine;  // e.g. "tesseract 5.3.0"
  std::string model;   // the language model's name and version string
};

// A recognition engine. Calls that fail inside the engine give std::nullopt;
// a region with no ink gives an empty result, not a failure. Nothing an
// engine prints reaches the user's terminal.
class Engine {
 public:
  virtual ~Engine() = default;

  // Every word on a page drawn at `dpi`, reading the page as one block of
  // text lines, each read across the whole page. An engine may read it in
  // bands of whole lines (cut where a row holds no ink), each on a thread of
  // its own: the bands depend on the page alone and the words come back in
  // the order of the bands, so the reading is the same on any number of
  // threads.
  virtual std::optional<std::vector<OcrWord>> readPage(const GreyBitmap& page, int dpi) = 0;

  // Lets readPage read bands on up to `threads` threads at once, each with
  // an engine of its own, starting those it does not have yet (loading the
  // model, recognising nothing: a parent may call it before forking). The
  // threads end before readPage returns. An engine that reads on one thread
  // only ignores it.
  virtual void useThreads(int threads) { (void)threads; }

  // The text inside `box` (clipped to the image), read once as a single line
  // and once as a single word: a second look that does not depend on how the
  // whole page was divided into lines and words. Lines of the result are
  // joined by spaces.
  virtual std::optional<std::string> readLine(const GreyBitmap& page, int dpi, PixelBox box) = 0;
  virtual std::optional<std::string> readWord(const GreyBitmap& page, int dpi, PixelBox box) = 0;

  // The ink inside `box` read as one character (a glyph's box): a reading
  // that cannot see more characters than there are boxes. Empty when the
  // engine sees nothing it knows there.
  virtual std::optional<std::string> readCharacter(const GreyBitmap& page, int dpi,
                                                   PixelBox box) = 0;

  // Every reading going on at `deadline`, or begun after it, stops unfinished
  // and fails (std::nullopt); pastDeadline() then says that time ran out
  // rather than the engine. The clock's epoch (a default time point) sets no
  // deadline, which is how an engine starts.
  virtual void setDeadline(std::chrono::steady_clock::time_point deadline) = 0;
  virtual bool pastDeadline() const = 0;

  // Whether the model can produce `scalar` at all: a character outside its
  // alphabet is never read back, whatever the page shows.
  virtual bool inAlphabet(char32_t scalar) const = 0;

  virtual EngineVersions versions() const = 0;
};

// The process's tesseract engine, started on the first call and kept until
// the process ends; later calls return the same engine or the same error.
// Starting loads the model and recognises nothing, so a parent may start it
// and then fork workers that each inherit the loaded model. The error text
// says why the engine could not start (e.g. the model file is missing).
std::variant<Engine*, std::string> processEngine();

}  // namespace kv::ocr
