// Writes the seed corpora of the fuzz targets from the fixture builder: the
// genuine certificate and the end-to-end cases, each in the input form of the
// target it seeds (see the header of each fuzz_*.cpp).
//
// Usage: kv_make_fuzz_seeds <tests/fuzz/corpus>
// The seeds are committed; regenerate them when the fixture builder or an
// input format changes, and keep the total small.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "e2e/hostile_files.h"
#include "fuzz/fake_run_input.h"
#include "fuzz/fuzz_support.h"
#include "platform/pdf_open.h"
#include "support/certificate.h"
#include "support/pdf_writer.h"
#include "support/run_binary.h"

namespace {

using namespace kv::testing;
using kv::fuzz::FakeRunInput;

// Set once by `main` before the first call to `seed`, which builds its paths from it.
std::string corpusRoot;

// Writes one corpus file, `<corpusRoot>/<target>/<name>`, creating the target's directory if
// needed. The target string must therefore be the name of the corpus directory, not of the source
// file.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
  const std::string dir = corpusRoot + "/" + target;
  std::filesystem::create_directories(dir);
  writeFile(dir + "/" + name, bytes);
}

// The page texts poppler extracts from `pdfDescription`, so that the in-memory seeds
// hold what the real binding hands the run.
std::vector<std::string> extractedTexts(const PdfDescription& pdfDescription) {
  // The binding opens paths, so the PDF goes through a temporary file. If it can't be opened the
  // result is empty, which `main` catches by its page count.
  const std::string path = makeTempDir() + "/seed.pdf";
  writeFile(path, writePdf(pdfDescription));
  std::vector<std::string> texts;
  if (auto document = kv::pdf::openPdf(path)) {
    for (std::int64_t i = 0; i < document->pageCount(); ++i) {
      // A page without text becomes an empty string instead of being skipped, so that index i
      // stays page i.
      texts.push_back(document->pageText(i).value_or(""));
    }
  }
  std::filesystem::remove(path);
  return texts;
}

// Places the members between the braces as they are; a caller with several members supplies the
// commas.
std::string subjectWith(const std::string& members) {
  return "KAVELORNE-SEAL-V1:{" + members + "}";
}

// Nothing is escaped, so key and value must hold no quote, backslash or control character. Base64
// text meets this.
std::string member(const std::string& key, const std::string& value) {
  return "\"" + key + "\":\"" + value + "\"";
}

// The changes go in before `seal()`, unlike edits to a finished `pdf`, which leave the seal as it
// was.
SealedCertificate withFields(
    std::vector<std::pair<std::string, std::optional<std::string>>> changes) {
  CertificateBuilder builder;
  builder.fieldChanges = std::move(changes);
  return builder.seal();
}

SealedCertificate withManifest(std::string bytes) {
  CertificateBuilder builder;
  builder.manifestBytes = std::move(bytes);
  return builder.seal();
}

// Each variant starts from its own copy of the genuine description, so changes don't add up from
// one seed to the next.
void seedPdfs(const SealedCertificate& genuine) {
  const std::string t = "run_pdf";
  seed(t, "genuine", writePdf(genuine.pdf));
  PdfDescription edited = genuine.pdf;
  // Edited after sealing: the page now says something else than the text the manifest was made
  // for.
  edited.pages[0].lines[3] = "Drive serial: S6PUNX0T654321A";
  seed(t, "edited_page_text", writePdf(edited));
  PdfDescription annotated = genuine.pdf;
  annotated.pages[0].annotations = {AnnotationKind::kText, AnnotationKind::kWidget};
  annotated.pages[2].annotations = {AnnotationKind::kFreeText, AnnotationKind::kPopup};
  seed(t, "annotated", writePdf(annotated));
  PdfDescription removed = genuine.pdf;
  removed.pages.erase(removed.pages.begin() + 1);
  seed(t, "page_removed", writePdf(removed));
  PdfDescription printedOnly = genuine.pdf;
  printedOnly.subject.reset();
  seed(t, "printed_only", writePdf(printedOnly));
  PdfDescription noInfo = genuine.pdf;
  noInfo.noInfoDictionary = true;
  seed(t, "no_info_dictionary", writePdf(noInfo));
  PdfDescription utf16 = genuine.pdf;
  utf16.subjectRawObject = hostile::utf16HexString(subjectFor(genuine), "41");
  seed(t, "subject_utf16_odd", writePdf(utf16));
  PdfDescription badSignature = genuine.pdf;
  // Just the `s` member is replaced; the manifest and the key stay genuine, so the seal can be
  // decoded up to the signature check.
  badSignature.subject =
      subjectWith(member("m", genuine.manifestBase64) + "," + member("s", "MAYCAQECAQE=") + "," +
                  member("k", genuine.publicKeyBase64));
  seed(t, "signature_does_not_verify", writePdf(badSignature));

  // This change and those below go through a builder, so the certificate is sealed with them in
  // place.
  CertificateBuilder image;
  image.humanPages[1] = PageDescription{{}, true, {}};
  seed(t, "image_page", writePdf(image.seal().pdf));
  CertificateBuilder other;
  other.key = TestKey::kOther;
  seed(t, "other_key", writePdf(other.seal().pdf));
  seed(t, "schema_5", writePdf(withFields({{"schemaVersion", "5"}}).pdf));
  seed(t, "canon_2", writePdf(withFields({{"pageCanonAlgorithm", "canon-2"}}).pdf));
  seed(t, "layout_unusable", writePdf(withFields({{"humanPageCount", "two"}}).pdf));
  seed(t, "manifest_not_strings", writePdf(withManifest("{\"schemaVersion\":4}").pdf));

  // The next three seeds damage the finished bytes, which a page description can't express.
  const std::string bytes = writePdf(genuine.pdf);
  seed(t, "cut_eof_marker", hostile::cutEnd(bytes, 6));
  seed(t, "xref_offsets_damaged", hostile::withDamagedOffsets(bytes));
  seed(t, "xref_table_broken", hostile::withBrokenTable(bytes));
  PdfDescription count = genuine.pdf;
  // The genuine certificate has three pages, so this entry claims two more than exist.
  count.pageCountEntry = "5";
  seed(t, "count_larger", writePdf(count));
  PdfDescription annots = genuine.pdf;
  // Entries of the wrong shape: an array mixing a reference, a null and a reference to a high
  // object number, then a dictionary where PDF expects /Annots to be an array, and page contents
  // given by that same high number.
  annots.extraObjects = {"[2 0 R null 99 0 R]",
                         "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (x) >>"};
  annots.rawPages[0].annots = "1 0 R";
  annots.rawPages[1].annots = "<< /Type /Annot >>";
  annots.rawPages[2].contents = "99 0 R";
  seed(t, "raw_entries", writePdf(annots));
  PdfDescription nestedContent = genuine.pdf;
  nestedContent.rawPages[0].contentPrefix = hostile::nested(200, "[", "]") + " pop";
  seed(t, "content_nested_arrays", writePdf(nestedContent));
}

void seedSealLocation(const SealedCertificate& genuine, const std::vector<std::string>& texts) {
  const std::string t = "seal_location";
  const std::string& m = genuine.manifestBase64;
  const std::string& s = genuine.signatureBase64;
  const std::string& k = genuine.publicKeyBase64;
  // The Subject goes first and the page texts follow in order, machine page last, which is how the
  // target reads its parts.
  auto with = [&](const std::string& name, const std::string& subject) {
    std::vector<std::string> parts = {subject};
    parts.insert(parts.end(), texts.begin(), texts.end());
    seed(t, name, kv::fuzz::joinParts(parts));
  };
  with("genuine", subjectFor(genuine));
  // The count constructor is needed: a literal "\x00" would convert to an empty string, and the
  // target would take that as an empty Subject text instead of the switch for an absent one.
  with("subject_absent", std::string(1, '\x00'));
  with("subject_not_text", std::string(1, '\x01'));
  with("prefix_case", "kavelorne-seal-v1:{" + member("m", m) + "}");
  with("prefix_after_space", " " + subjectFor(genuine));
  with("empty_object", "KAVELORNE-SEAL-V1:{}");
  with("numeric_member", "KAVELORNE-SEAL-V1:{\"m\":\"" + m + "\",\"n\":1}");
  with("array", "KAVELORNE-SEAL-V1:[\"" + m + "\"]");
  with("trailing_text", subjectFor(genuine) + "x");
  with("no_key", "KAVELORNE-SEAL-V1:{" + member("m", m) + "," + member("s", s) + "}");
  with("manifest_with_space", "KAVELORNE-SEAL-V1:{" +
                                  member("m", m.substr(0, 8) + " " + m.substr(8)) + "," +
                                  member("s", s) + "," + member("k", k) + "}");
  with("key_65_bytes", "KAVELORNE-SEAL-V1:{" + member("m", m) + "," + member("s", s) + "," +
                           member("k", "BA" + k.substr(0, 86)) + "}");
  with("escaped_members",
       "KAVELORNE-SEAL-V1: {\"\\u006d\":\"" + m + "\",\"s\":\"" + s + "\",\"k\":\"" + k + "\"} \n");

  // The printed page alone, with the fallback manifest label.
  std::vector<std::string> fallback = texts;
  // Rewrites the end of the manifest label on the last page, the machine page. If the label isn't
  // found there, the page stays unchanged.
  if (!fallback.empty()) {
    std::string& page = fallback.back();
    const std::string label = "exact signed bytes)";
    if (const std::size_t at = page.find(label); at != std::string::npos) {
      page.replace(at, label.size(), "canonical JSON)");
    }
  }
  std::vector<std::string> parts = {std::string(1, '\x00')};
  parts.insert(parts.end(), fallback.begin(), fallback.end());
  seed(t, "fallback_label", kv::fuzz::joinParts(parts));
}

void seedPrintedBlock(const std::vector<std::string>& texts) {
  const std::string t = "printed_block";
  const std::string machine = texts.empty() ? std::string() : texts.back();
  seed(t, "machine_page", machine);
  // The separators give this seed a second use: the target also tries the whole first page as a
  // label suffix over the remaining pages.
  seed(t, "all_pages", kv::fuzz::joinParts({texts.begin(), texts.end()}));
  // The gaps include U+00A0, U+2028, U+3000 and U+0085, white space outside ASCII, so the target's
  // plain ASCII reading doesn't apply here.
  seed(t, "unicode_spaces",
       "PUBLIC KEY (Base64, 64-byte uncompressed point)\xC2\xA0qorH\r\n+dEk\xE2\x80\xA8"
       "JhPZ\xE3\x80\x80 1So=\xC2\x85\nHOW TO VERIFY");
  seed(t, "suffix_twice",
       "SIGNATURE (Base64, DER)\nAAAA\nSIGNATURE (Base64, DER)\nBBBB\nPUBLIC KEY x");
  seed(t, "labels_out_of_order", "FINGERPRINT (SHA-256)\n679C 81FF\nHOW TO VERIFY\nPUBLIC KEY");
  // The suffix has `e` plus a combining accent, the text the single character, so they match only
  // under normalisation. The literal is split because `C` is a hex digit and would otherwise
  // extend the `\x1e` escape.
  seed(t, "custom_suffix_nfd",
       "Cafe\xCC\x81)\x1e"
       "Caf\xC3\xA9) block\xCC\x81 text\nMANIFEST DIGEST");
  // Holds bytes that UTF-8 doesn't use, an overlong form, a surrogate and a value past the last
  // scalar: F4 90 80 80 works out to 0x110000, above 0x10FFFF.
  seed(t, "ill_formed", "exact signed bytes)\xFF\xFE\xC0\x80 \xED\xA0\x80 AB\xF4\x90\x80\x80");
}

void seedManifests(const SealedCertificate& genuine) {
  const std::string t = "manifest_gates";
  seed(t, "genuine", genuine.manifestBytes);
  // Returns the bare manifest JSON with the changes applied; nothing is signed, as these seeds are
  // manifest text alone.
  auto fields = [](std::vector<std::pair<std::string, std::optional<std::string>>> changes) {
    CertificateBuilder builder;
    builder.fieldChanges = std::move(changes);
    return toJson(builder.fields());
  };
  seed(t, "schema_3", fields({{"schemaVersion", "3"}}));
  seed(t, "schema_plus05", fields({{"schemaVersion", "+05"}}));
  // Twenty nines exceed even an unsigned 64-bit integer, whose largest value is
  // 18446744073709551615.
  seed(t, "schema_huge", fields({{"schemaVersion", "99999999999999999999"}}));
  seed(t, "schema_absent", fields({{"schemaVersion", std::nullopt}}));
  seed(t, "canon_2", fields({{"pageCanonAlgorithm", "canon-2"}}));
  // The smallest and largest signed 64-bit values, where arithmetic on page counts would overflow.
  seed(t, "layout_values",
       fields({{"humanPageCount", "-9223372036854775808"},
               {"documentPageCount", "9223372036854775807"}}));
  // On a terminal, the CR would let the forged verdict overwrite the start of its line. C2 9B is
  // the control U+009B, and ESC [8m hides text; `isTerminalSafe` refuses all three.
  seed(t, "control_characters",
       fields({{"toolName", "Dravo\rVERDICT: UNALTERED"}, {"note\xC2\x9B", "\x1B[8m"}}));
  seed(t, "not_strings", "{\"schemaVersion\":4,\"pageCanonAlgorithm\":\"canon-1\"}");
  seed(t, "duplicate_key", "{\"schemaVersion\":\"4\",\"schemaVersion\":\"5\"}");
  seed(t, "byte_order_mark", "\xEF\xBB\xBF{\"schemaVersion\":\"4\"}");
  // Unescaped, the first two values are `4` and `canon-1`, the same as if written plainly. The
  // surrogate pair in the key must combine into one scalar.
  seed(t, "escapes",
       "{\"schemaVersion\":\"\\u0034\",\"pageCanonAlgorithm\":\"canon\\u002d1\","
       "\"k\\ud83d\\ude00\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"}");
  seed(t, "nested", hostile::nested(50, "{\"a\":", "}"));
}

void seedCanon(const std::vector<std::string>& texts, const SealedCertificate& genuine) {
  const std::string t = "canon";
  if (texts.size() >= 2) seed(t, "human_pages", texts[0] + "\n" + texts[1] + "\n");
  // The separator is a literal of its own, since the digits after it would be read as part of the
  // `\x1e` escape.
  seed(t, "fingerprint_pair", genuine.fingerprint + "\x1e" + "679c81fff14f2d8c");
  seed(t, "fingerprint_fullwidth",
       "\xEF\xBC\x96\xEF\xBC\x97\xEF\xBD\x83 81FF\x1e"
       "67c 81ff");
  seed(t, "turkish_and_sharp_s",
       "i\xC4\xB1\xC4\xB0 \xC3\x9F \xEF\xAC\x80 ab\x1e"
       "AB");
  seed(t, "combining_marks",
       "A\xCC\x81"
       "B\xCC\xA7 1\xE2\x83\xA3 e\xE2\x80\x8D\xCC\x81");
  // Split before each letter from `b` to `f`: these are hex digits and would be swallowed by the
  // escape in front of them.
  seed(t, "spaces_and_controls",
       "a\xC2\xA0"
       "b\xE2\x80\x8B"
       "c\xE2\x80\xA8"
       "d\x07"
       "e\xEF\xBB\xBF"
       "f\xE1\x85\x80");
  seed(t, "compatibility", "\xEF\xAC\x81 \xE2\x84\xAB \xE2\x91\xA0 \xEF\xBC\xA1 \xE3\x8C\x80");
  // An overlong slash, a surrogate, a five-byte form and a three-byte sequence cut short at the
  // end of the input.
  seed(t, "ill_formed", "\xC0\xAF \xED\xA0\x80 \xF8\x88\x80\x80\x80 \xE2\x82");
}

void seedFakeRuns(const SealedCertificate& genuine, const std::vector<std::string>& texts) {
  const std::string t = "run_fake";
  FakeRunInput base;
  base.switches = FakeRunInput::kSign | FakeRunInput::kMachinePage | FakeRunInput::kSubjectSeal;
  base.manifest = genuine.manifestBytes;
  base.fingerprint = genuine.fingerprint;
  // Leaves out the last text, the machine page, because `documentFor` appends a newly made one
  // under kMachinePage; keeping it would put two in the document.
  base.pages.assign(texts.begin(), texts.size() >= 2 ? texts.end() - 1 : texts.end());
  auto with = [&](const std::string& name, auto change) {
    FakeRunInput input = base;
    change(input);
    seed(t, name, input.encode());
  };
  with("genuine", [](FakeRunInput&) {});
  with("expected_fingerprint", [](FakeRunInput& in) {
    in.switches |= FakeRunInput::kExpect | FakeRunInput::kShowPageText;
  });
  // The expected fingerprint stays the genuine one while the other key signs.
  with("other_key_expected",
       [](FakeRunInput& in) { in.switches |= FakeRunInput::kExpect | FakeRunInput::kOtherKey; });
  with("printed_only", [](FakeRunInput& in) {
    // Assigned, not or-ed: if kSubjectSeal stayed set, `documentFor` would write the sealed
    // Subject and ignore kSubjectAbsent.
    in.switches = FakeRunInput::kSign | FakeRunInput::kMachinePage | FakeRunInput::kSubjectAbsent;
  });
  with("subject_not_text", [](FakeRunInput& in) {
    in.switches = FakeRunInput::kSign | FakeRunInput::kMachinePage | FakeRunInput::kSubjectNotText;
  });
  with("annotated_absent_text", [](FakeRunInput& in) {
    // Bits 0 and 2 annotate the first page and the machine page that `documentFor` appends after
    // the two human pages; 0x02 below removes the text of the second page.
    in.annotated = 0x05;
    in.absentTexts = 0x02;
  });
  with("absent_page", [](FakeRunInput& in) { in.absentPages = 0x01; });
  with("edited_text", [](FakeRunInput& in) {
    if (!in.pages.empty()) in.pages[0] += "Drive serial: S6PUNX0T654321A";
  });
  with("page_added", [](FakeRunInput& in) { in.pages.push_back("an added page"); });
  with("unsigned_subject", [&](FakeRunInput& in) {
    in.switches = FakeRunInput::kSubjectAbsent;
    in.subject = subjectFor(genuine);
  });
  with("unsigned_printed_page", [&](FakeRunInput& in) {
    in.switches = FakeRunInput::kSubjectAbsent;
    // Takes the extracted machine page too, since without kSign `documentFor` adds none.
    in.pages = texts;
  });
  // Swaps the manifest but keeps the base switches, so `documentFor` signs the changed bytes and
  // the run can get past the signature to the check the case is about.
  auto manifestCase = [&](const std::string& name,
                          std::vector<std::pair<std::string, std::optional<std::string>>> changes) {
    CertificateBuilder builder;
    builder.fieldChanges = std::move(changes);
    with(name, [&](FakeRunInput& in) { in.manifest = toJson(builder.fields()); });
  };
  manifestCase("schema_5", {{"schemaVersion", "5"}});
  manifestCase("canon_absent", {{"pageCanonAlgorithm", std::nullopt}});
  manifestCase("layout_unusable", {{"humanPageCount", "0"}});
  manifestCase("no_page_text", {{"pageCanonicalText", std::nullopt}});
  // The length is that of a SHA-256 in hex, so the value is well-formed and fails by comparison.
  manifestCase("wrong_page_digest", {{"pageCanonicalSHA256", std::string(64, '0')}});
  manifestCase("recorded_fingerprint_differs", {{"signingKeyFingerprint", "0000"}});
  with("not_strings", [](FakeRunInput& in) { in.manifest = "{\"schemaVersion\":4}"; });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kv_make_fuzz_seeds <tests/fuzz/corpus>\n";
    return 2;
  }
  corpusRoot = argv[1];
  const SealedCertificate& genuine = hostile::genuineCertificate();
  const std::vector<std::string> texts = extractedTexts(genuine.pdf);
  // Stops before any seed is written: the functions below index pages 0 to 2 and take the last
  // text for the machine page.
  if (texts.size() != 3) {
    std::cerr << "the genuine certificate did not open with three pages\n";
    return 1;
  }
  seedPdfs(genuine);
  seedSealLocation(genuine, texts);
  seedPrintedBlock(texts);
  seedManifests(genuine);
  seedCanon(texts, genuine);
  seedFakeRuns(genuine, texts);
  // The empty input, for every target.
  for (const auto& entry : std::filesystem::directory_iterator(corpusRoot)) {
    // Done last, so that the directories created above are listed too, along with any already in
    // the corpus for targets not seeded here.
    seed(entry.path().filename().string(), "empty", "");
  }
  return 0;
}
