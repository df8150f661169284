// The recognition engine over tesseract's LSTM engine and the English model
// of the Debian package (never fetched: a model that is not installed is an
// engine that cannot start).
//
// Quiet: tesseract writes its diagnostics through one debug stream, which is
// pointed at /dev/null before anything else runs, and leptonica's messages
// are switched off, so nothing the libraries say reaches the terminal.
//
// Forking and threads: starting loads the model and recognises nothing.
// A page may be read in bands on several threads, each with an engine of its
// own (started, like the first, before any fork); the threads end before the
// page's reading returns, so no thread is ever running across a fork.
// tesseract runs parts of its network under OpenMP, whose thread pool does
// not survive a fork (a child of a parent that has recognised a page hangs on
// its first page). Allowing no active parallel level keeps every region on
// the calling thread, so no pool is ever made: a forked worker is safe
// whatever its parent did, and a batch of one worker per core does not
// oversubscribe the machine. A page takes the same time on one thread.
//
// Dictionaries: the English word lists are not loaded. They pull a reading
// towards known words, which is what a forged value must not get: the check
// wants the characters the ink shows, not the likeliest word.
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/ocr.h"
#include "platform/out_of_memory.h"
#include "platform/unicode.h"

#ifndef KV_TESSDATA_DIR
#define KV_TESSDATA_DIR "/usr/share/tesseract-ocr/5/tessdata"
#endif

// From the OpenMP runtime tesseract is built against (GNU libgomp), declared
// here rather than through <omp.h>, which not every compiler can find.
extern "C" void omp_set_max_active_levels(int levels);

namespace kv::ocr {
namespace {

constexpr const char* kLanguage = "eng";

// Components of a .traineddata file that are read here: the LSTM model's
// alphabet and the model's version string.
constexpr std::size_t kLstmUnicharset = 21;
constexpr std::size_t kVersion = 23;
// The first three entries of every alphabet are the engine's own (space,
// "Joined", "|Broken|0|1"), not characters a page can show.
constexpr int kSpecialUnichars = 3;

struct ModelFacts {
  std::string version;
  std::set<char32_t> alphabet;
};

// The components of a .traineddata file: an int32 count, that many int64
// offsets (-1 for an absent component), then the data. A component runs to
// the next present offset or to the end of the file.
std::optional<std::string> component(const std::string& file, std::size_t index) {
  std::int32_t count = 0;
  if (file.size() < sizeof count) return std::nullopt;
  std::memcpy(&count, file.data(), sizeof count);
  if (count <= 0 || static_cast<std::size_t>(count) <= index) return std::nullopt;
  const std::size_t table = sizeof count + sizeof(std::int64_t) * static_cast<std::size_t>(count);
  if (file.size() < table) return std::nullopt;
  std::vector<std::int64_t> offsets(static_cast<std::size_t>(count));
  std::memcpy(offsets.data(), file.data() + sizeof count, sizeof(std::int64_t) * offsets.size());
  const std::int64_t begin = offsets[index];
  if (begin < static_cast<std::int64_t>(table) || begin > static_cast<std::int64_t>(file.size())) {
    return std::nullopt;
  }
  std::int64_t end = static_cast<std::int64_t>(file.size());
  for (const std::int64_t offset : offsets) {
    if (offset > begin && offset < end) end = offset;
  }
  return file.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// The alphabet is a text: a count line, then one line per entry whose first
// field is the entry's characters.
std::set<char32_t> alphabetOf(std::string_view unicharset) {
  std::set<char32_t> alphabet;
  int line = -1;  // the count line
  std::size_t start = 0;
  while (start < unicharset.size()) {
    std::size_t end = unicharset.find('\n', start);
    if (end == std::string_view::npos) end = unicharset.size();
    const std::string_view text = unicharset.substr(start, end - start);
    if (line >= kSpecialUnichars) {
      const std::u32string scalars = unicode::toScalars(text.substr(0, text.find(' ')));
      if (scalars.size() == 1) alphabet.insert(scalars[0]);
    }
    ++line;
    start = end + 1;
  }
  return alphabet;
}

std::optional<ModelFacts> readModel(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::optional<std::string> version = component(file, kVersion);
  const std::optional<std::string> unicharset = component(file, kLstmUnicharset);
  if (!version || !unicharset) return std::nullopt;
  ModelFacts facts{*version, alphabetOf(*unicharset)};
  if (facts.alphabet.empty()) return std::nullopt;
  return facts;
}

std::string takeText(char* text) {
  if (text == nullptr) return {};
  std::string result(text);
  delete[] text;
  return result;
}

// Lines of a recognised text joined by single spaces, without a trailing one.
std::string oneLine(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const bool space = c == '\n' || c == ' ' || c == '\t' || c == '\r' || c == '\f';
    if (space) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// An engine over the installed model, the dictionaries left out; none when
// the model cannot be loaded.
std::unique_ptr<tesseract::TessBaseAPI> startApi() {
  const std::string directory = KV_TESSDATA_DIR;
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  api->SetVariable("debug_file", "/dev/null");
  const std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg"};
  const std::vector<std::string> values = {"0", "0"};
  if (api->Init(directory.c_str(), kLanguage, tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values,
                false) != 0) {
    return nullptr;
  }
  return api;
}

// Darker than mid-grey is ink, as the engine splits a clean page.
constexpr int kInkBelow = 128;

// A band of a page: rows `top` up to `bottom`.
struct Band {
  int top = 0;
  int bottom = 0;
};

// The page cut into bands of whole lines, each at least an inch tall (but
// the last): a cut falls in the middle of a run of rows without ink, after
// a band has reached that height. Lines of text never hold such a row, so
// no glyph is cut; a page whose ink leaves no such row is one band. From
// the pixels alone, so the bands are the same however many threads read.
std::vector<Band> bandsOf(const GreyBitmap& page, int dpi) {
  const int minHeight = std::max(1, dpi);
  std::vector<Band> bands;
  int top = 0;
  int lastInk = -1;   // the last row with ink
  int gapStart = -1;  // the first row of the run without ink after it
  for (int y = 0; y < page.height; ++y) {
    const std::uint8_t* row = page.pixels.data() + static_cast<std::size_t>(y) * page.width;
    const bool ink =
        std::any_of(row, row + page.width, [](std::uint8_t p) { return p < kInkBelow; });
    if (!ink) {
      if (lastInk >= 0 && gapStart < 0) gapStart = y;
      continue;
    }
    if (gapStart >= 0 && gapStart - top >= minHeight) {
      const int cut = (gapStart + y) / 2;
      bands.push_back({top, cut});
      top = cut;
    }
    gapStart = -1;
    lastInk = y;
  }
  bands.push_back({top, page.height});
  return bands;
}

class TesseractEngine final : public Engine {
 public:
  TesseractEngine(std::unique_ptr<tesseract::TessBaseAPI> api, ModelFacts model)
      : api_(std::move(api)), model_(std::move(model)) {}

  ~TesseractEngine() override {
    for (auto& helper : helpers_) helper->End();
    api_->End();
  }

  std::optional<std::vector<OcrWord>> readPage(const GreyBitmap& page, int dpi) override {
    if (!usable(page)) return std::vector<OcrWord>{};
    const std::vector<Band> bands = bandsOf(page, dpi);
    if (bands.size() == 1) return readBlock(*api_, page, dpi);
    std::vector<std::optional<std::vector<OcrWord>>> read(bands.size());
    std::atomic<std::size_t> next{0};
    // Each thread takes the next band not yet taken; what it reads goes to
    // that band's place, whichever finishes first.
    const auto work = [&](tesseract::TessBaseAPI& api) {
      for (std::size_t i = next++; i < bands.size(); i = next++) {
        const Band& band = bands[i];
        GreyBitmap strip;
        strip.width = page.width;
        strip.height = band.bottom - band.top;
        const auto begin =
            page.pixels.begin() + static_cast<std::ptrdiff_t>(band.top) * page.width;
        strip.pixels.assign(begin, begin + static_cast<std::ptrdiff_t>(strip.height) * page.width);
        read[i] = readBlock(api, strip, dpi);
        if (!read[i]) return;  // the page fails: the others may stop too
        for (OcrWord& word : *read[i]) {
          word.box.top += band.top;
          word.box.bottom += band.top;
          for (OcrSymbol& symbol : word.symbols) {
            symbol.box.top += band.top;
            symbol.box.bottom += band.top;
          }
        }
      }
    };
    const std::size_t helpers =
        std::min({helpers_.size(), static_cast<std::size_t>(threads_ - 1), bands.size() - 1});
    std::vector<std::thread> threads;
    try {
      for (std::size_t h = 0; h < helpers; ++h) {
        threads.emplace_back([&work, &api = *helpers_[h]] {
          // The OpenMP runtime keeps this setting per thread: a new thread
          // starts with the runtime's default, which would spin a pool.
          omp_set_max_active_levels(0);
          work(api);
        });
      }
    } catch (const std::system_error&) {
      // No thread to be had: the bands are read on the ones there are.
    }
    work(*api_);
    for (std::thread& t : threads) t.join();
    std::vector<OcrWord> words;
    for (std::optional<std::vector<OcrWord>>& band : read) {
      if (!band) return std::nullopt;
      for (OcrWord& word : *band) words.push_back(std::move(word));
    }
    return words;
  }

  void useThreads(int threads) override {
    threads_ = std::max(1, threads);
    while (static_cast<int>(helpers_.size()) + 1 < threads_) {
      std::unique_ptr<tesseract::TessBaseAPI> api = startApi();
      if (!api) return;  // the model loaded once; fewer threads then
      helpers_.push_back(std::move(api));
    }
  }

  std::optional<std::string> readLine(const GreyBitmap& page, int dpi, PixelBox box) override {
    return readRegion(page, dpi, box, tesseract::PSM_SINGLE_LINE);
  }

  std::optional<std::string> readWord(const GreyBitmap& page, int dpi, PixelBox box) override {
    return readRegion(page, dpi, box, tesseract::PSM_SINGLE_WORD);
  }

  std::optional<std::string> readCharacter(const GreyBitmap& page, int dpi, PixelBox box) override {
    return readRegion(page, dpi, box, tesseract::PSM_SINGLE_CHAR);
  }

  void setDeadline(std::chrono::steady_clock::time_point deadline) override {
    deadline_ = deadline;
  }

  bool pastDeadline() const override {
    return deadline_ != std::chrono::steady_clock::time_point() &&
           std::chrono::steady_clock::now() >= deadline_;
  }

  bool inAlphabet(char32_t scalar) const override { return model_.alphabet.count(scalar) != 0; }

  EngineVersions versions() const override {
    return {std::string("tesseract ") + tesseract::TessBaseAPI::Version(),
            std::string(kLanguage) + " " + model_.version};
  }

 private:
  static bool usable(const GreyBitmap& image) {
    return image.width > 0 && image.height > 0 &&
           image.pixels.size() >=
               static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  }

  static PixelBox boxAt(const tesseract::ResultIterator& it, tesseract::PageIteratorLevel level) {
    PixelBox box;
    if (!it.BoundingBox(level, &box.left, &box.top, &box.right, &box.bottom)) return {};
    return box;
  }

  // `image` read with `api` as one block of text lines, read line by line
  // across it: what a certificate page is. Measured against reading it as a
  // column of lines of varying size, this reads as many characters or more
  // and takes half the time, since it looks for no columns and no changes
  // of size.
  std::optional<std::vector<OcrWord>> readBlock(tesseract::TessBaseAPI& api,
                                                const GreyBitmap& image, int dpi) {
    setImage(api, image, dpi, tesseract::PSM_SINGLE_BLOCK);
    if (!recognize(api)) {
      api.Clear();
      return std::nullopt;
    }
    std::vector<OcrWord> words;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it) {
      do {
        if (it->Empty(tesseract::RIL_SYMBOL)) continue;
        if (words.empty() || it->IsAtBeginningOf(tesseract::RIL_WORD)) {
          OcrWord word;
          word.text = takeText(it->GetUTF8Text(tesseract::RIL_WORD));
          word.box = boxAt(*it, tesseract::RIL_WORD);
          word.confidence = it->Confidence(tesseract::RIL_WORD);
          words.push_back(std::move(word));
        }
        words.back().symbols.push_back(
            {takeText(it->GetUTF8Text(tesseract::RIL_SYMBOL)), boxAt(*it, tesseract::RIL_SYMBOL)});
      } while (it->Next(tesseract::RIL_SYMBOL));
    }
    api.Clear();
    return words;
  }

  // Recognises the image set, within the deadline: the engine's monitor
  // stops it between words once the time is past, and what it then hands
  // back is unfinished (words faked empty), so it counts as failed.
  bool recognize(tesseract::TessBaseAPI& api) const {
    if (pastDeadline()) return false;
    tesseract::ETEXT_DESC monitor;
    monitor.end_time = deadline_;
    return api.Recognize(&monitor) == 0 && !monitor.deadline_exceeded();
  }
  bool recognize() { return recognize(*api_); }

  static void setImage(tesseract::TessBaseAPI& api, const GreyBitmap& image, int dpi,
                       tesseract::PageSegMode mode) {
    api.SetPageSegMode(mode);
    api.SetImage(image.pixels.data(), image.width, image.height, 1, image.width);
    // The engine copies the image; a copy it could not make leaves it with
    // none, and it reports only that it cannot recognise. Memory that ran
    // out is the worker's limit met, never a page OCR could not read.
    if (api.GetInputImage() == nullptr) platform::endOutOfMemory();
    api.SetSourceResolution(dpi > 0 ? dpi : 300);
  }
  void setImage(const GreyBitmap& image, int dpi, tesseract::PageSegMode mode) {
    setImage(*api_, image, dpi, mode);
  }

  // The box, clipped to the image, on white paper with a margin: the engine
  // reads a lone line or word best with some space around it.
  std::optional<std::string> readRegion(const GreyBitmap& image, int dpi, PixelBox box,
                                        tesseract::PageSegMode mode) {
    if (!usable(image)) return std::string();
    box.left = std::clamp(box.left, 0, image.width);
    box.right = std::clamp(box.right, 0, image.width);
    box.top = std::clamp(box.top, 0, image.height);
    box.bottom = std::clamp(box.bottom, 0, image.height);
    if (box.right <= box.left || box.bottom <= box.top) return std::string();
    const int width = box.right - box.left;
    const int height = box.bottom - box.top;
    const int margin = std::max(16, height / 2);
    GreyBitmap region;
    region.width = width + 2 * margin;
    region.height = height + 2 * margin;
    region.pixels.assign(static_cast<std::size_t>(region.width) * region.height, 255);
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* from =
          image.pixels.data() + static_cast<std::size_t>(box.top + y) * image.width + box.left;
      std::copy(
          from, from + width,
          region.pixels.data() + static_cast<std::size_t>(margin + y) * region.width + margin);
    }
    setImage(region, dpi, mode);
    if (!recognize()) {
      api_->Clear();
      return std::nullopt;
    }
    char* text = api_->GetUTF8Text();
    api_->Clear();
    if (text == nullptr) return std::nullopt;
    return oneLine(takeText(text));
  }

  std::unique_ptr<tesseract::TessBaseAPI> api_;
  std::vector<std::unique_ptr<tesseract::TessBaseAPI>> helpers_;  // one per further thread
  int threads_ = 1;  // the threads a page is read on at most, as last asked
  ModelFacts model_;
  std::chrono::steady_clock::time_point deadline_;
};

std::variant<Engine*, std::string> start() {
  // One thread per process: a batch already runs one worker per core, and a
  // pool of threads would not survive the fork into those workers.
  omp_set_max_active_levels(0);
  setMsgSeverity(L_SEVERITY_NONE);
  const std::string directory = KV_TESSDATA_DIR;
  const std::string modelPath = directory + "/" + kLanguage + ".traineddata";
  std::optional<ModelFacts> model = readModel(modelPath);
  if (!model) return "the OCR model " + modelPath + " is missing or unreadable";

  std::unique_ptr<tesseract::TessBaseAPI> api = startApi();
  if (!api) return "the OCR engine could not load " + modelPath;
  return new TesseractEngine(std::move(api), std::move(*model));
}

}  // namespace

std::variant<Engine*, std::string> processEngine() {
  // Started once; the engine lives until the process ends.
  static const std::variant<Engine*, std::string> engine = start();
  return engine;
}

}  // namespace kv::ocr
