#include "text/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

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

TEST(Base64Test, EncodesTheStandardVectorsAndEveryLengthRoundTrips) {
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"foobarfoobar!", "Zm9vYmFyZm9vYmFyIQ=="},
      {std::string_view("\xff\xfe\xfd\x00\x01\x02\x80\x7f\x3e", 9), "//79AAECgH8+"},
  };
  for (const auto& [bytes, text] : vectors) EXPECT_EQ(base64_encode(bytes), text) << text;

  // Lengths around the sizes the encoder works in (three and six bytes, eight-byte loads).
  std::string bytes;
  for (int i = 0; i < 64; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
    bytes += static_cast<char>(i * 151 % 256);
  }
}

}  // namespace
}  // namespace docextract::text
