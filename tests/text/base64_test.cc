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

// Every 6-bit value in every position of the encoder's blocks, against the textbook encoding.
TEST(Base64Test, LongInputsMatchTheTextbookEncoding) {
  const auto textbook = [](std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bits;
    for (unsigned char byte : bytes) {
      for (int bit = 7; bit >= 0; --bit) bits += (byte >> bit & 1) != 0 ? '1' : '0';
    }
    while (bits.size() % 6 != 0) bits += '0';
    std::string text;
    for (size_t at = 0; at < bits.size(); at += 6) {
      text += kAlphabet[std::stoi(bits.substr(at, 6), nullptr, 2)];
    }
    while (text.size() % 4 != 0) text += '=';
    return text;
  };
  std::string bytes;
  for (int i = 0; i < 3 * 256 + 17; ++i) bytes += static_cast<char>((i * 73 + i / 256) % 256);
  for (size_t start : {size_t{0}, size_t{1}, size_t{5}}) {
    const std::string_view part = std::string_view(bytes).substr(start);
    EXPECT_EQ(base64_encode(part), textbook(part)) << start;
  }
}

}  // namespace
}  // namespace docextract::text
