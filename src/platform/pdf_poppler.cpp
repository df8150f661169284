// The PdfSource binding over poppler's core API.
//
// What every run asks, and what is cheap, is read while the document is
// opened: the Subject entry, then the page count and each page's raw
// annotation count. Poppler repairs a damaged cross-reference table lazily,
// on the first fetch that fails, so a document read bit by bit could change
// under the run; these answers are taken once, before anything else, and
// kept, the Subject before any page is fetched. A page's text
// is extracted only when the run first asks for it, in the order it asks, and
// kept too: a file the run refuses on its page count has none of its content
// interpreted, and each page is read at most once.
//
// A page's text comes from its content stream alone. Annotations are
// overlays, not the page's own text: none is drawn, so no appearance stream
// (a FreeText note, a filled-in form field) can put words into the text the
// signature is compared with. Nor are they, or the interactive form, even
// built: the run counts annotations from the raw array, and building them
// parses what nothing here needs (form fields that refer to each other make
// poppler build without end).
//
// While poppler runs, standard error points at /dev/null, and a failed
// allocation inside it ends the run as memory running out
// (platform/out_of_memory.h).
#include <Error.h>
#include <Gfx.h>
#include <GfxState.h>
#include <GlobalParams.h>
#include <Object.h>
#include <PDFDoc.h>
#include <Page.h>
#include <Stream.h>
#include <TextOutputDev.h>
#include <XRef.h>
#include <goo/GooString.h>
#include <goo/gfile.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/out_of_memory.h"
#include "platform/pdf_open.h"
#include "platform/poppler_start.h"
#include "platform/unicode.h"

namespace kv::pdf {
namespace {

// How many pages are read between two returns of freed heap to the system.
constexpr int kPagesBetweenTrims = 64;

constexpr char32_t kReplacement = 0xFFFD;


// PDFDocEncoding, byte to scalar. The codes the encoding leaves undefined
// (the C0 controls other than tab, line feed and carriage return, 0x7F, 0x9F
// and 0xAD) hold U+FFFD, so an undefined byte shows as a replacement
// character rather than vanishing or passing through as a control.
constexpr std::array<char16_t, 256> kPdfDocEncoding = {
    // 0x00
    0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD,  //
    0xFFFD, 0x0009, 0x000A, 0xFFFD, 0xFFFD, 0x000D, 0xFFFD, 0xFFFD,  //
    // 0x10
    0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD,  //
    0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC,  //
    // 0x20
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  //
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  //
    // 0x30
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  //
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  //
    // 0x40
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  //
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  //
    // 0x50
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  //
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  //
    // 0x60
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  //
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  //
    // 0x70
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  //
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0xFFFD,  //
    // 0x80
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,  //
    0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,  //
    // 0x90
    0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,  //
    0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0xFFFD,  //
    // 0xA0
    0x20AC, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,  //
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0xFFFD, 0x00AE, 0x00AF,  //
    // 0xB0
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  //
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,  //
    // 0xC0
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,  //
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,  //
    // 0xD0
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,  //
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,  //
    // 0xE0
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,  //
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,  //
    // 0xF0
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,  //
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,  //
};

std::string decodeUtf16Be(const std::string& bytes, std::size_t start) {
  std::string out;
  out.reserve(bytes.size());
  auto unitAt = [&](std::size_t i) {
    return static_cast<char32_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                 static_cast<unsigned char>(bytes[i + 1]));
  };
  std::size_t i = start;
  while (i + 1 < bytes.size()) {
    const char32_t unit = unitAt(i);
    i += 2;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < bytes.size()) {
      const char32_t next = unitAt(i);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        unicode::appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        i += 2;
        continue;
      }
    }
    unicode::appendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit);
  }
  if (i < bytes.size()) unicode::appendUtf8(out, kReplacement);  // odd trailing byte
  return out;
}

// A PDF text string to UTF-8: UTF-16BE after its byte-order mark, UTF-8
// after its byte-order mark, PDFDocEncoding otherwise. Done here rather than
// by poppler so that the rules for malformed text are our own and stable.
std::string decodeTextString(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF) {
    return decodeUtf16Be(bytes, 2);
  }
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
      static_cast<unsigned char>(bytes[1]) == 0xBB &&
      static_cast<unsigned char>(bytes[2]) == 0xBF) {
    // Each maximal ill-formed subpart becomes one U+FFFD, so a damaged byte
    // never swallows the valid text after it.
    return unicode::toUtf8(unicode::toScalars(std::string_view(bytes).substr(3)));
  }
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    // Printable ASCII is itself in PDFDocEncoding: a run of it is copied.
    std::size_t run = i;
    while (run < bytes.size() && bytes[run] >= 0x20 && bytes[run] < 0x7F) ++run;
    out.append(bytes, i, run - i);
    if (run == bytes.size()) break;
    unicode::appendUtf8(out, kPdfDocEncoding[static_cast<unsigned char>(bytes[run])]);
    i = run + 1;
  }
  return out;
}

// The entry `key` of `dict` with a reference followed through `xref`. When
// poppler rebuilds a damaged cross-reference table it parses the trailer
// without a table, and that dictionary's own lookups then hand back the bare
// reference: the Subject of a repaired file would vanish, and the seal be read
// from the printed page although the attributes carry one.
Object lookupResolved(const Object& dict, const char* key, XRef* xref) {
  const Object& entry = dict.dictLookupNF(key);
  return entry.fetch(xref);
}

SubjectAttribute readSubject(PDFDoc& doc) {
  XRef* xref = doc.getXRef();
  if (xref == nullptr) return {};
  const Object* trailer = xref->getTrailerDict();
  if (trailer == nullptr || !trailer->isDict()) return {};
  const Object info = lookupResolved(*trailer, "Info", xref);
  if (!info.isDict()) return {};
  const Object subject = lookupResolved(info, "Subject", xref);
  // A null value, or a reference to nothing, is the same as no entry.
  if (subject.isNull()) return {};
  if (!subject.isString()) return {SubjectAttribute::Kind::kNotText, {}};
  return {SubjectAttribute::Kind::kText, decodeTextString(subject.getString()->toStr())};
}

// A page whose extraction yields nothing but spacing and controls (a scanned
// image, a font without a character mapping, an empty page) has no text to
// give. Treating it as text would let an image page sit among signed text
// pages unchecked: whatever it shows, its empty text matches.
//
// Decoded a window at a time, so that finding the first character (nearly
// always at the start) does not decode a whole page. A window ends only
// before a byte that is not a continuation byte, where no decoding of
// well-formed or ill-formed UTF-8 can carry across, so the scalars seen are
// those of the whole text.
bool hasCharacters(const std::string& text) {
  constexpr std::size_t kWindow = 64;
  const std::string_view all(text);
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = std::min(all.size(), start + kWindow);
    while (end < all.size() && (static_cast<unsigned char>(all[end]) & 0xC0) == 0x80) ++end;
    for (char32_t c : unicode::toScalars(all.substr(start, end - start))) {
      if (!unicode::isWhiteSpace(c) && !unicode::isControlOrFormat(c)) return true;
    }
    start = end;
  }
  return false;
}

// Poppler's file stream reads 256 bytes per system call, so reading a large
// certificate costs tens of thousands of calls, a good part of its whole
// cost. BlockFileStream is that stream, state for state and byte for byte
// (the same positions, the same 256-byte refills, the same end of file), but
// its bytes come from a few blocks of the file kept in memory, each read
// with one call.
class FileBlocks {
 public:
  FileBlocks(const GooFile& file, const std::string& path) : file_(file), path_(path) {}

  // As GooFile::read: up to `n` bytes from `offset`, the number read (0 at
  // the end of the file), or -1 when the file cannot be read there.
  int read(char* out, int n, Goffset offset) {
    if (n <= 0 || offset < 0) return file_.read(out, n, offset);
    int done = 0;
    while (done < n) {
      const Goffset at = offset + done;
      const Goffset start = at - at % kBlockSize;
      const Block* block = blockAt(start);
      if (block == nullptr) return done > 0 ? done : -1;
      const Goffset available = block->length - (at - start);
      if (available <= 0) break;
      const int count = static_cast<int>(std::min<Goffset>(available, n - done));
      std::memcpy(out + done, block->bytes.get() + (at - start), static_cast<std::size_t>(count));
      done += count;
      if (block->length < kBlockSize) break;  // the end of the file
    }
    return done;
  }

  Goffset size() const { return file_.size(); }
  GooString* fileName() { return &path_; }

 private:
  static constexpr int kBlockSize = 32 * 1024;

  struct Block {
    Goffset start = -1;
    int length = 0;
    std::uint64_t lastUse = 0;
    std::unique_ptr<char[]> bytes;
  };

  // The block of the file from `start`, read now unless it is held; the
  // least recently used block makes room. Null when the read fails.
  const Block* blockAt(Goffset start) {
    Block* victim = &blocks_[0];
    for (Block& block : blocks_) {
      if (block.start == start) {
        block.lastUse = ++clock_;
        return &block;
      }
      if (block.lastUse < victim->lastUse) victim = &block;
    }
    if (!victim->bytes) victim->bytes = std::make_unique<char[]>(kBlockSize);
    const int length = file_.read(victim->bytes.get(), kBlockSize, start);
    if (length < 0) {
      victim->start = -1;
      victim->lastUse = 0;
      return nullptr;
    }
    victim->start = start;
    victim->length = length;
    victim->lastUse = ++clock_;
    return victim;
  }

  const GooFile& file_;
  GooString path_;
  std::array<Block, 8> blocks_;
  std::uint64_t clock_ = 0;
};

class BlockFileStream final : public BaseStream {
 public:
  BlockFileStream(FileBlocks* blocks, Goffset start, bool limited, Goffset length, Object&& dict)
      : BaseStream(std::move(dict), length),
        blocks_(blocks),
        offset_(start),
        start_(start),
        limited_(limited),
        bufPos_(start) {}
  ~BlockFileStream() override { close(); }

  BaseStream* copy() override {
    return new BlockFileStream(blocks_, start_, limited_, length, dict.copy());
  }
  Stream* makeSubStream(Goffset start, bool limited, Goffset length, Object&& dict) override {
    return new BlockFileStream(blocks_, start, limited, length, std::move(dict));
  }
  // Not strFile: poppler takes a stream of that kind to be its own class.
  StreamKind getKind() const override { return strWeird; }
  void reset() override {
    savePos_ = offset_;
    offset_ = start_;
    saved_ = true;
    bufPtr_ = bufEnd_ = buf_;
    bufPos_ = start_;
  }
  void close() override {
    if (saved_) {
      offset_ = savePos_;
      saved_ = false;
    }
  }
  int getChar() override { return (bufPtr_ >= bufEnd_ && !fillBuf()) ? EOF : (*bufPtr_++ & 0xff); }
  int lookChar() override { return (bufPtr_ >= bufEnd_ && !fillBuf()) ? EOF : (*bufPtr_ & 0xff); }
  Goffset getPos() override { return bufPos_ + (bufPtr_ - buf_); }
  void setPos(Goffset pos, int dir = 0) override {
    if (dir >= 0) {
      offset_ = bufPos_ = pos;
    } else {
      const Goffset size = blocks_->size();
      if (pos > size) pos = size;
      offset_ = bufPos_ = size - pos;
    }
    bufPtr_ = bufEnd_ = buf_;
  }
  Goffset getStart() override { return start_; }
  void moveStart(Goffset delta) override {
    start_ += delta;
    bufPtr_ = bufEnd_ = buf_;
    bufPos_ = start_;
  }
  int getUnfilteredChar() override { return getChar(); }
  void unfilteredReset() override { reset(); }
  GooString* getFileName() override { return blocks_->fileName(); }

 private:
  static constexpr int kBufferSize = 256;

  // Kept out of line so that getChar, called for every byte poppler reads,
  // stays a few instructions.
  [[gnu::noinline]] bool fillBuf() {
    bufPos_ += bufEnd_ - buf_;
    bufPtr_ = bufEnd_ = buf_;
    if (limited_ && bufPos_ >= start_ + length) return false;
    int n = kBufferSize;
    if (limited_ && bufPos_ + kBufferSize > start_ + length) {
      n = static_cast<int>(start_ + length - bufPos_);
    }
    n = blocks_->read(buf_, n, offset_);
    if (n == -1) return false;
    offset_ += n;
    bufEnd_ = buf_ + n;
    return bufPtr_ < bufEnd_;
  }

  bool hasGetChars() override { return true; }
  int getChars(int nChars, unsigned char* buffer) override {
    int n = 0;
    while (n < nChars) {
      if (bufPtr_ >= bufEnd_ && !fillBuf()) break;
      const int m = std::min(static_cast<int>(bufEnd_ - bufPtr_), nChars - n);
      std::memcpy(buffer + n, bufPtr_, static_cast<std::size_t>(m));
      bufPtr_ += m;
      n += m;
    }
    return n;
  }

  FileBlocks* blocks_;
  Goffset offset_;  // where the next refill reads; close() can move it apart from bufPos_
  Goffset start_;
  bool limited_;
  char buf_[kBufferSize];
  char* bufPtr_ = buf_;
  char* bufEnd_ = buf_;
  Goffset bufPos_;
  Goffset savePos_ = 0;
  bool saved_ = false;
};

void discardMessage(ErrorCategory, Goffset, const char*) {}

void appendToString(void* stream, const char* text, int length) {
  if (length > 0) static_cast<std::string*>(stream)->append(text, static_cast<std::size_t>(length));
}

// A page poppler cannot hand out is absent: no text and no annotation count.
struct PageRecord {
  bool present = false;
  std::size_t annotations = 0;
  bool textRead = false;
  bool taken = false;               // handed over: no text from then on
  std::optional<std::string> text;  // absent: the page gives no character at all
};

class PopplerDocument final : public PdfSource {
 public:
  // Null when the file cannot be opened or poppler refuses it.
  static std::unique_ptr<PopplerDocument> open(const std::string& path) {
    std::unique_ptr<GooFile> file = GooFile::open(path);
    if (!file) return nullptr;
    auto document = std::unique_ptr<PopplerDocument>(new PopplerDocument(std::move(file), path));
    if (!document->read()) return nullptr;
    return document;
  }

  std::int64_t pageCount() const override { return static_cast<std::int64_t>(pages_.size()); }

  std::optional<std::string> pageText(std::int64_t index) const override {
    PageRecord* page = at(index);
    if (page == nullptr || page->taken) return std::nullopt;
    if (!page->textRead) {
      page->text = extractText(static_cast<int>(index) + 1);
      page->textRead = true;
    }
    return page->text;
  }

  // A page taken before it was read is extracted straight into the caller's
  // hands and never held here; one read and kept is moved out.
  std::optional<std::string> takePageText(std::int64_t index) const override {
    PageRecord* page = at(index);
    if (page == nullptr || page->taken) return std::nullopt;
    std::optional<std::string> text =
        page->textRead ? std::move(page->text) : extractText(static_cast<int>(index) + 1);
    page->text.reset();
    page->textRead = true;
    page->taken = true;
    return text;
  }

  std::optional<std::size_t> annotationCount(std::int64_t index) const override {
    const PageRecord* page = at(index);
    if (page == nullptr) return std::nullopt;
    return page->annotations;
  }

  SubjectAttribute subject() const override { return subject_; }

  // The seal in the Subject is as large as the manifest; the run reads it
  // once and needs no second copy here.
  SubjectAttribute takeSubject() const override {
    SubjectAttribute taken = std::move(subject_);
    subject_ = SubjectAttribute{};
    return taken;
  }

 private:
  // As PDFDoc opens a file by name, over the block-reading stream; the file
  // and its blocks outlive the document, which owns the stream.
  PopplerDocument(std::unique_ptr<GooFile> file, const std::string& path)
      : file_(std::move(file)), blocks_(*file_, path) {}

  bool read() {
    doc_ = std::make_unique<PDFDoc>(
        new BlockFileStream(&blocks_, 0, /*limited=*/false, file_->size(), Object(objNull)));
    if (!doc_->isOk()) return false;
    // The attributes first, from the trailer the file was opened with: the
    // page tree is where a damaged file makes poppler rebuild its
    // cross-reference table, and the rebuilt trailer may lack the Info
    // dictionary that the file's last update carries.
    subject_ = readSubject(*doc_);

    // Physical layout keeps each printed line on one output line, top to
    // bottom, whatever order the producer drew them in; raw content order
    // would follow the drawing order instead. These are the settings of
    // `pdftotext -layout`, except that only the crop box, what a viewer
    // shows, is read.
    device_ = std::make_unique<TextOutputDev>(&appendToString, &buffer_, /*physLayoutA=*/true,
                                              /*fixedPitchA=*/0, /*rawOrderA=*/false,
                                              /*discardDiagA=*/false);
    if (!device_->isOk()) return false;
    device_->setTextEOL(eolUnix);
    device_->setTextPageBreaks(false);

    const int count = std::max(0, doc_->getNumPages());
    pages_.resize(static_cast<std::size_t>(count));
    for (int number = 1; number <= count; ++number) {
      Page* page = doc_->getPage(number);
      if (page == nullptr || !page->isOk()) continue;  // stays absent
      PageRecord& record = pages_[static_cast<std::size_t>(number - 1)];
      record.present = true;
      // The raw /Annots array, every entry counted: poppler's own annotation
      // list drops Popups and entries it cannot read, and any of those is
      // still something added to the page.
      const Object annots = page->getAnnotsObject();
      if (annots.isArray()) record.annotations = static_cast<std::size_t>(annots.arrayGetLength());
    }
    return true;
  }

  // The text of page `number` (1-based), drawn from its content stream only.
  std::optional<std::string> extractText(int number) const {
    platform::QuietStandardError quiet;
    try {
      Page* page = doc_->getPage(number);
      if (page == nullptr || !page->isOk()) return std::nullopt;
      buffer_.clear();
      {
        // The device's page starts with the Gfx and ends, writing the page's
        // text into the buffer, when it goes.
        std::unique_ptr<Gfx> gfx(page->createGfx(
            device_.get(), 72, 72, /*rotate=*/0, /*useMediaBox=*/false, /*crop=*/true,
            /*sliceX=*/-1, /*sliceY=*/-1, /*sliceW=*/-1, /*sliceH=*/-1, /*printing=*/false,
            /*abortCheckCbk=*/nullptr, /*abortCheckCbkData=*/nullptr, doc_->getXRef()));
        page->display(gfx.get());
      }
      std::optional<std::string> text;
      if (hasCharacters(buffer_)) {
        // The buffer grew by doubling; the text the run holds keeps only
        // its own size.
        text = std::move(buffer_);
        text->shrink_to_fit();
      }
      buffer_ = std::string();
      // The page's layout, many times the size of its text, is freed by now.
      // Its memory goes back to the system now and then instead of staying
      // with the process, so the checks that follow do not add to the peak.
      // Not after every page: each trim walks the whole heap and costs the
      // next page its faults again, a tenth of the CPU time of a long
      // document, while the peak differs by well under a megabyte.
      if (number % kPagesBetweenTrims == 0) malloc_trim(0);
      return text;
    } catch (const std::bad_alloc&) {
      platform::endOutOfMemory();
    } catch (...) {
      // Poppler is not expected to throw; a page it fails on has no text.
      buffer_ = std::string();
      return std::nullopt;
    }
  }

  PageRecord* at(std::int64_t index) const {
    if (index < 0 || index >= pageCount()) return nullptr;
    PageRecord& page = pages_[static_cast<std::size_t>(index)];
    return page.present ? &page : nullptr;
  }

  std::unique_ptr<GooFile> file_;
  FileBlocks blocks_;
  std::unique_ptr<PDFDoc> doc_;
  std::unique_ptr<TextOutputDev> device_;
  mutable std::string buffer_;
  mutable std::vector<PageRecord> pages_;
  mutable SubjectAttribute subject_;
};

}  // namespace

// Poppler needs its global parameters before any document is opened. Set up
// once, on the first open, with every message poppler would print silenced.
bool startPoppler() {
  static const bool started = [] {
    setErrorCallback(&discardMessage);
    if (!globalParams) globalParams = std::make_unique<GlobalParams>();
    globalParams->setErrQuiet(true);
    globalParams->setTextEncoding("UTF-8");
    // Every page's drawing state shares colour profiles that the first one
    // builds. Built here, before a batch forks its workers, they are
    // inherited instead of built again for every file.
    const PDFRectangle page(0, 0, 1, 1);
    const GfxState first(72, 72, &page, 0, false);
    return globalParams->getTextEncoding() != nullptr;
  }();
  return started;
}

bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::unique_ptr<PdfSource> openPdf(const std::string& path) {
  // Only a regular file: a directory or a device would be opened and read by
  // poppler, or block on a pipe.
  if (path.empty() || !isRegularFile(path)) return nullptr;
  platform::QuietStandardError quiet;
  try {
    if (!startPoppler()) return nullptr;
    return PopplerDocument::open(path);
  } catch (const std::bad_alloc&) {
    platform::endOutOfMemory();
  } catch (...) {
    // Poppler is not expected to throw otherwise; a failure inside it is an
    // unreadable file, never an exception that leaves the binding.
    return nullptr;
  }
}

void startPdfLibrary() { startPoppler(); }

}  // namespace kv::pdf
