// One verification of one certificate file, as a value: the function both
// commands call.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_facts.h"
#include "report/verification.h"
#include "run/command_line.h"
#include "seal/pdf_source.h"

namespace kv::run {

// Opens a document for the run; absent when the file cannot be read as a PDF.
using PdfOpener = std::function<std::unique_ptr<seal::PdfSource>(const std::string& path)>;

// Reads the size and digest of the file; absent when it cannot be read.
using FileFactsReader = std::function<std::optional<file::FileFacts>(const std::string& path)>;

// Runs every check of one file and returns the record of the run; prints
// nothing. Never throws: running out of memory (std::bad_alloc) or any other
// exception ends in the fatal ending, its message naming the file. The
// file's facts are read before the document is opened.
report::Verification verify(const RunOptions& options, const PdfOpener& openPdf,
                            const FileFactsReader& readFacts = file::readFileFacts);

// The same from a command line; a rejected command line gives the usage
// ending. `args` excludes the program's own name.
report::Verification verify(const std::vector<std::string>& args, const PdfOpener& openPdf,
                            const FileFactsReader& readFacts = file::readFileFacts);

// The fatal message for a run that ran out of memory reading `path`.
std::string outOfMemoryMessage(const std::string& path);

}  // namespace kv::run
