// The compact input list: every file comes back exactly as added, whatever
// its bytes, its length or where its relative path lies.
#include "audit/inputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::audit {
namespace {

TEST(InputList, GivesBackEveryFileAsAdded) {
  const std::string longPath = "deep/" + std::string(70000, 'x') + ".pdf";
  const std::vector<Input> files = {
      {"batch/a.pdf", "batch", "a.pdf"},        // the path's tail
      {"listed/b.pdf", "-", "listed/b.pdf"},    // the path itself
      {"./c.pdf", "./c.pdf", "c.pdf"},          // a tail again
      {"x/\xff\ny.pdf", "x", "elsewhere.pdf"},  // not a tail: kept apart
      {longPath, "deep", longPath.substr(5)},   // longer than a chunk
      {"after-long.pdf", "-", "after-long.pdf"}, {"empty-relative.pdf", "batch", ""},
  };
  InputList list;
  for (const Input& f : files) list.add(f);
  ASSERT_EQ(list.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Input back = list.at(i);
    EXPECT_EQ(back.path, files[i].path) << i;
    EXPECT_EQ(back.argument, files[i].argument) << i;
    EXPECT_EQ(back.relativePath, files[i].relativePath) << i;
  }
  list.keepIf([](std::size_t i) { return i % 2 == 1; });
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list.at(0).path, "listed/b.pdf");
  EXPECT_EQ(list.at(1).relativePath, "elsewhere.pdf");
  EXPECT_EQ(list.at(2).path, "after-long.pdf");
}

}  // namespace
}  // namespace kv::audit
