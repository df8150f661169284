// The compact input list, and which part of a sharded batch a file belongs
// to. The manual promises the 64-bit FNV-1a hash of the file's path relative
// to its PATH argument, modulo N, so that shards run on different machines,
// under different spellings of the same folder, partition one batch the
// same way.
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

TEST(StableHash, IsFnv1aOf64Bits) {
  // The published FNV-1a test vectors.
  EXPECT_EQ(stableHash(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(stableHash("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(stableHash("foobar"), 0x85944171f73967e8ull);
  // Bytes, not characters: a byte above 0x7F is hashed as unsigned.
  EXPECT_EQ(stableHash("\xff"), (0xcbf29ce484222325ull ^ 0xffull) * 1099511628211ull);
}

// The paths of part `k` of `n` of `inputs`.
std::vector<std::string> shardPaths(const std::vector<Input>& inputs, int k, int n) {
  InputList list;
  for (const Input& input : inputs) list.add(input);
  keepShard(list, k, n);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < list.size(); ++i) paths.push_back(list.at(i).path);
  return paths;
}

TEST(KeepShard, ChoosesByTheRelativePathAlone) {
  // "x.pdf" hashes to 3 mod 4 and "sub/x.pdf" to 2 mod 4. The same relative
  // path reached through two spellings of its folder lands in one part.
  const std::vector<Input> inputs = {
      {"certs/x.pdf", "certs", "x.pdf"},
      {"./certs/../certs/x.pdf", "./certs/../certs", "x.pdf"},
      {"/abs/certs/sub/x.pdf", "/abs/certs", "sub/x.pdf"},
  };
  EXPECT_EQ(shardPaths(inputs, 4, 4),
            (std::vector<std::string>{"certs/x.pdf", "./certs/../certs/x.pdf"}));
  EXPECT_EQ(shardPaths(inputs, 3, 4), (std::vector<std::string>{"/abs/certs/sub/x.pdf"}));
  EXPECT_TRUE(shardPaths(inputs, 1, 4).empty());
  EXPECT_TRUE(shardPaths(inputs, 2, 4).empty());
  EXPECT_EQ(shardPaths(inputs, 1, 1).size(), 3u);
}

}  // namespace
}  // namespace kv::audit
