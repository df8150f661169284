// Writes the sample HTML report of a mixed batch, the page the README's
// screenshot shows:
//   kv_make_html_sample sample.html
//   chromium --headless --screenshot=doc/kavelorne-audit-html.png
//            --window-size=1100,760 file://$PWD/sample.html
#include <cstdio>
#include <fstream>

#include "audit/html_batch.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kv_make_html_sample FILE.html\n");
    return 2;
  }
  const auto batch = kv::testing::mixedBatch();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << kv::testing::renderHtml(batch, kv::testing::mixedSummary(batch));
  return out ? 0 : 1;
}
