// The streamed chat body against the text it stands for: the whole JSON text with the picture's
// Base64 in place of its marker.
#include "llm/chat_request_body.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "llm/chat_messages.h"
#include "llm_test_support.h"
#include "support/temp_dir.h"
#include "text/base64.h"

namespace docextract::llm {
namespace {

using testing::random_bytes;
using testing::TempDir;

// The body's bytes, read `piece` at a time.
std::string read_all(BodySource& body, size_t piece) {
  std::string out;
  std::vector<char> buffer(piece);
  while (size_t got = body.read(buffer.data(), piece)) out.append(buffer.data(), got);
  return out;
}

std::string text_with(const std::string& inside) {
  return R"({"model":"m","url":"data:image/png;base64,)" + inside + R"(","t":0.2})";
}

TEST(ChatRequestBodyTest, SendsTheWholeTextWithTheBase64InPlaceOfTheMarker) {
  constexpr size_t kBlock = ChatRequestBody::kPictureBlockBytes;
  for (size_t size : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, kBlock - 1, kBlock, kBlock + 1,
                      2 * kBlock + 2}) {
    SCOPED_TRACE(size);
    const std::string bytes = random_bytes(size, static_cast<unsigned>(size));
    const service::ImageSource source{.bytes = bytes};
    const DocumentBytes picture(&source);
    ChatRequestBody body(text_with(picture.marker()), picture);
    const std::string expected = text_with(text::base64_encode(bytes));

    EXPECT_EQ(body.size(), expected.size());
    for (size_t piece : {size_t{1}, size_t{7}, size_t{16384}, size_t{1} << 20}) {
      if (piece == 1 && size > 4) continue;  // byte by byte only for the small ones
      body.seek(0);
      EXPECT_EQ(read_all(body, piece), expected) << "pieces of " << piece;
    }
    // libcurl may rewind to any offset; the rest must follow on exactly.
    for (uint64_t offset :
         {uint64_t{0}, uint64_t{5}, body.size() / 2, body.size() - 3, body.size()}) {
      body.seek(offset);
      EXPECT_EQ(read_all(body, 4096), expected.substr(offset)) << "from " << offset;
    }
  }
}

// The pictures of a document read page by page: each one's Base64 where its marker stands,
// whatever order they are given in, read in pieces that cross from one into the next.
TEST(ChatRequestBodyTest, SeveralPicturesEachInPlaceOfItsMarker) {
  const std::string sizes[] = {random_bytes(1, 1),
                               random_bytes(ChatRequestBody::kPictureBlockBytes + 2, 2),
                               random_bytes(5, 3)};
  std::vector<service::ImageSource> sources;
  for (const std::string& bytes : sizes) sources.push_back({.bytes = bytes});
  const DocumentBytes first(&sources[0]);
  const DocumentBytes second(&sources[1]);
  const DocumentBytes third(&sources[2]);
  const DocumentBytes none(nullptr);
  const auto text = [](const std::string& a, const std::string& b, const std::string& c) {
    return R"({"a":")" + a + R"(","b":")" + b + R"(",")" + c + R"(":1})";
  };
  const std::vector<const DocumentBytes*> given = {&third, &none, &first, &second};
  ChatRequestBody body(text(first.marker(), second.marker(), third.marker()), given);
  const std::string expected = text(text::base64_encode(sizes[0]), text::base64_encode(sizes[1]),
                                    text::base64_encode(sizes[2]));
  EXPECT_EQ(body.size(), expected.size());
  for (size_t piece : {size_t{3}, size_t{4096}, size_t{1} << 20}) {
    body.seek(0);
    EXPECT_TRUE(read_all(body, piece) == expected) << "pieces of " << piece;
  }
  for (uint64_t offset : {uint64_t{7}, uint64_t{9}, body.size() - 10, body.size() - 1}) {
    body.seek(offset);
    EXPECT_TRUE(read_all(body, 5) == expected.substr(offset)) << "from " << offset;
  }
  EXPECT_THROW(ChatRequestBody(text("x", second.marker(), third.marker()), given),
               std::logic_error);
}

TEST(ChatRequestBodyTest, WithoutPictureSendsTheTextAsItIs) {
  const DocumentBytes none(nullptr);
  ChatRequestBody body(text_with("no marker"), none);
  EXPECT_EQ(body.size(), text_with("no marker").size());
  EXPECT_EQ(read_all(body, 10), text_with("no marker"));
}

TEST(ChatRequestBodyTest, AStoredFileThatChangesSizeWhileSentIsRefused) {
  struct Case {
    std::string name;
    bool grow;
  };
  for (const Case& c : {Case{"shrinks", false}, Case{"grows", true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string content = random_bytes(3 * ChatRequestBody::kPictureBlockBytes, 7);
    const auto path = dir.write("photo.jpg", content);
    const service::ImageSource source{.path = path.string()};
    const DocumentBytes picture(&source);
    ChatRequestBody body(text_with(picture.marker()), picture);
    std::vector<char> buffer(1000);
    ASSERT_GT(body.read(buffer.data(), buffer.size()), 0u);
    if (c.grow) {
      std::ofstream(path, std::ios::app) << "more";
    } else {
      std::filesystem::resize_file(path, content.size() / 2);
    }
    try {
      read_all(body, 65536);
      FAIL() << "a changed file was sent";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("изменился во время отправки"), std::string::npos)
          << error.what();
      EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace docextract::llm
