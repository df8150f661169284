/*
 * Compares outputs with inputs, and with each other, by file identity rather than by path, so two
 * spellings of one file still match. outputThatIsAnInput() takes the planned outputs in one pass
 * over the inputs, while OpenedOutputs gathers identities as outputs are opened. A path without a
 * regular file's identity matches nothing.
 */
#include "audit/output_checks.h"

#include "outcome/shown.h"

namespace kv::audit {
namespace {

std::string sameFileMessage(const NamedFile& output, const NamedFile& other) {
  return output.what + " '" + outcome::shown(output.path) + "' is the same file as " + other.what +
         " '" + outcome::shown(other.path) + "'.";
}

}  // namespace

std::optional<std::string> outputThatIsAnInput(const std::vector<NamedFile>& outputs,
                                               std::optional<files::FileIdentity> standardOutput,
                                               const std::vector<NamedFile>& readFiles,
                                               const InputList& inputs) {
  // Holds pointers into `outputs`, valid for this call only.
  std::vector<std::pair<const NamedFile*, files::FileIdentity>> existing;
  for (const NamedFile& output : outputs) {
    if (auto id = files::regularFileIdentity(output.path)) existing.emplace_back(&output, *id);
  }
  if (existing.empty() && !standardOutput) return std::nullopt;
  auto clash = [&](const NamedFile& input) -> std::optional<std::string> {
    const std::optional<files::FileIdentity> id = files::regularFileIdentity(input.path);
    if (!id) return std::nullopt;
    for (const auto& [output, outputId] : existing) {
      if (outputId == *id) return sameFileMessage(*output, input);
    }
    // `id` is engaged here, so an absent `standardOutput` compares unequal.
    if (standardOutput == id) {
      return "standard output is the same file as " + input.what + " '" +
             outcome::shown(input.path) + "'.";
    }
    return std::nullopt;
  };
  for (const NamedFile& file : readFiles) {
    if (auto message = clash(file)) return message;
  }
  // An archive's entry is compared through the archive's own path, which the message then names.
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string what = inputs.entryAt(i) != nullptr ? "the archive" : "the certificate";
    if (auto message = clash({what, std::string(inputs.openedPathAt(i))})) return message;
  }
  return std::nullopt;
}

std::optional<std::string> OpenedOutputs::clash(const NamedFile& output) const {
  // Must come before note() for the same output, which would otherwise match itself.
  const std::optional<files::FileIdentity> id = files::regularFileIdentity(output.path);
  if (!id) return std::nullopt;
  for (const auto& [earlier, earlierId] : opened_) {
    if (earlierId == *id) return sameFileMessage(output, earlier);
  }
  return std::nullopt;
}

void OpenedOutputs::note(const NamedFile& output) {
  // Noted before the file exists, an output would be silently left out and a later clash missed.
  if (auto id = files::regularFileIdentity(output.path)) opened_.emplace_back(output, *id);
}

}  // namespace kv::audit
