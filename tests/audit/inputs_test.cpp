// Which part of a sharded batch a file belongs to. The manual promises the
// 64-bit FNV-1a hash of the file's path relative to its PATH argument,
// modulo N, so that shards run on different machines, under different
// spellings of the same folder, partition one batch the same way.
#include "audit/inputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::audit {
namespace {

TEST(StableHash, IsFnv1aOf64Bits) {
  // The published FNV-1a test vectors.
  EXPECT_EQ(stableHash(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(stableHash("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(stableHash("foobar"), 0x85944171f73967e8ull);
  // Bytes, not characters: a byte above 0x7F is hashed as unsigned.
  EXPECT_EQ(stableHash("\xff"), (0xcbf29ce484222325ull ^ 0xffull) * 1099511628211ull);
}

std::vector<std::string> pathsOf(const std::vector<Input>& inputs) {
  std::vector<std::string> paths;
  for (const Input& input : inputs) paths.push_back(input.path);
  return paths;
}

TEST(ShardOf, ChoosesByTheRelativePathAlone) {
  // "x.pdf" hashes to 3 mod 4 and "sub/x.pdf" to 2 mod 4. The same relative
  // path reached through two spellings of its folder lands in one part.
  const std::vector<Input> inputs = {
      {"certs/x.pdf", "certs", "x.pdf"},
      {"./certs/../certs/x.pdf", "./certs/../certs", "x.pdf"},
      {"/abs/certs/sub/x.pdf", "/abs/certs", "sub/x.pdf"},
  };
  EXPECT_EQ(pathsOf(shardOf(inputs, 4, 4)),
            (std::vector<std::string>{"certs/x.pdf", "./certs/../certs/x.pdf"}));
  EXPECT_EQ(pathsOf(shardOf(inputs, 3, 4)), (std::vector<std::string>{"/abs/certs/sub/x.pdf"}));
  EXPECT_TRUE(shardOf(inputs, 1, 4).empty());
  EXPECT_TRUE(shardOf(inputs, 2, 4).empty());
  EXPECT_EQ(shardOf(inputs, 1, 1).size(), 3u);
}

}  // namespace
}  // namespace kv::audit
