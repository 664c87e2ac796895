#include "text/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace docextract::text {
namespace {

TEST(Base64Test, PiecesOfWholeGroupsJoinUpToTheWholeEncoding) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 37 % 256);
  for (size_t piece : {size_t{3}, size_t{30}, size_t{999}}) {
    SCOPED_TRACE(piece);
    std::string joined;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      const std::string_view part = std::string_view(bytes).substr(at, piece);
      std::string out(base64_encoded_size(part.size()), '?');
      EXPECT_EQ(base64_encode_into(part, out.data()), out.size());
      joined += out;
    }
    EXPECT_EQ(joined, base64_encode(bytes));
    EXPECT_EQ(joined.size(), base64_encoded_size(bytes.size()));
  }
}

}  // namespace
}  // namespace docextract::text
