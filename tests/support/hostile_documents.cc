#include "support/hostile_documents.h"

#include <zlib.h>

#include <algorithm>
#include <random>
#include <stdexcept>

#include "support/minimal_pdf.h"

namespace docextract::testing {
namespace {

void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value >> 8 & 0xFF);
  out += static_cast<char>(value & 0xFF);
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, value >> 16);
  put16(out, value & 0xFFFF);
}
// Little-endian, as ZIP writes its numbers.
void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

std::string repeat(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Raw deflate of `head`, `repeat` copies of `piece` and `tail`, fed in pieces so the inflated
// text is never held whole. Gives the compressed bytes, the CRC-32 and the inflated size.
struct Deflated {
  std::string bytes;
  std::uint32_t crc = 0;
  std::uint32_t size = 0;
};

Deflated deflate_repeated(const std::string& head, const std::string& piece, size_t times,
                          const std::string& tail) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  Deflated out;
  out.crc = crc32(0, nullptr, 0);
  const size_t per_block = piece.empty() ? 1 : std::max<size_t>(1, (1 << 20) / piece.size());
  const std::string block = repeat(piece, per_block);
  auto feed = [&](const std::string& input, int flush) {
    out.crc = crc32(out.crc, reinterpret_cast<const Bytef*>(input.data()),
                    static_cast<uInt>(input.size()));
    out.size += static_cast<std::uint32_t>(input.size());
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    char chunk[65536];
    do {
      stream.next_out = reinterpret_cast<Bytef*>(chunk);
      stream.avail_out = sizeof chunk;
      deflate(&stream, flush);
      out.bytes.append(chunk, sizeof chunk - stream.avail_out);
    } while (stream.avail_out == 0);
  };
  feed(head, Z_NO_FLUSH);
  for (size_t done = 0; done < times; done += per_block) {
    feed(times - done >= per_block ? block : repeat(piece, times - done), Z_NO_FLUSH);
  }
  feed(tail, Z_FINISH);
  deflateEnd(&stream);
  return out;
}

// A ZIP archive of deflated entries.
class ZipWriter {
 public:
  void add(const std::string& name, const Deflated& entry) {
    const std::uint32_t offset = static_cast<std::uint32_t>(archive_.size());
    std::string header;
    put_le(header, 20, 2);  // version needed
    put_le(header, 0, 2);   // flags
    put_le(header, 8, 2);   // deflated
    put_le(header, 0, 4);   // time and date
    put_le(header, entry.crc, 4);
    put_le(header, static_cast<std::uint32_t>(entry.bytes.size()), 4);
    put_le(header, entry.size, 4);
    put_le(header, static_cast<std::uint32_t>(name.size()), 2);
    put_le(header, 0, 2);  // extra field
    archive_ += "PK\x03\x04" + header + name + entry.bytes;
    central_ += "PK\x01\x02";
    put_le(central_, 20, 2);  // version made by
    central_ += header;
    put_le(central_, 0, 2);  // comment
    put_le(central_, 0, 2);  // disk
    put_le(central_, 0, 2);  // internal attributes
    put_le(central_, 0, 4);  // external attributes
    put_le(central_, offset, 4);
    central_ += name;
    ++entries_;
  }
  void add(const std::string& name, const std::string& text) {
    add(name, deflate_repeated(text, "", 0, ""));
  }

  std::string finish() {
    std::string out = archive_ + central_ + "PK\x05\x06";
    put_le(out, 0, 4);  // disk numbers
    put_le(out, entries_, 2);
    put_le(out, entries_, 2);
    put_le(out, static_cast<std::uint32_t>(central_.size()), 4);
    put_le(out, static_cast<std::uint32_t>(archive_.size()), 4);
    put_le(out, 0, 2);  // comment
    return out;
  }

 private:
  std::string archive_;
  std::string central_;
  std::uint32_t entries_ = 0;
};

std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string deep_rtf(size_t depth) {
  return "{\\rtf1\\ansi " + std::string(depth, '{') + "глубоко" + std::string(depth, '}') + "}";
}

}  // namespace

std::string j2k_codestream(std::uint32_t width, std::uint32_t height) {
  std::string out("\xFF\x4F\xFF\x51", 4);  // start of codestream, image and tile size
  put16(out, 41);                          // Lsiz for one component
  put16(out, 0);                           // capabilities
  put32(out, width);
  put32(out, height);
  put32(out, 0);  // image offset
  put32(out, 0);
  put32(out, width);  // one tile
  put32(out, height);
  put32(out, 0);  // tile offset
  put32(out, 0);
  put16(out, 1);          // components
  out += "\x07\x01\x01";  // 8-bit unsigned, no subsampling
  out += "\xFF\x52";      // coding style
  put16(out, 12);         // Lcod
  out += std::string("\x00\x00\x00\x01\x00\x00\x04\x04\x00\x01", 10);
  out += "\xFF\x5C";  // quantisation
  put16(out, 4);      // Lqcd
  out += "\x40\x40";  // no quantisation, 2 guard bits
  out += "\xFF\x90";  // start of tile
  put16(out, 10);     // Lsot
  put16(out, 0);      // tile 0
  put32(out, 0);      // length: to the end
  out += std::string("\x00\x01", 2);
  out += "\xFF\x93\xFF\xD9";  // start of data, end of codestream
  return out;
}

std::string jpx_image_pdf(std::int64_t declared_width, std::int64_t declared_height,
                          std::uint32_t width, std::uint32_t height) {
  const std::string codestream = j2k_codestream(width, height);
  const std::string content = "q 500 0 0 700 40 40 cm /Im0 Do Q\n";
  return assemble_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im0 5 0 "
      "R >> >> /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
      "<< /Type /XObject /Subtype /Image /Width " + std::to_string(declared_width) + " /Height " +
          std::to_string(declared_height) +
          " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /JPXDecode /Length " +
          std::to_string(codestream.size()) + " >>\nstream\n" + codestream + "\nendstream",
  });
}

std::string password_pdf() {
  // Revision 2 of the standard handler (RC4, 40 bits). The stored user-password check value
  // matches no password's, so the document opens with none; the content is never reached.
  const std::string check(32, '\x5A');
  const std::string owner(32, '\xA5');
  const std::string content = "BT /F1 14 Tf 36 780 Td (secret) Tj ET\n";
  return assemble_pdf(
      {
          "<< /Type /Catalog /Pages 2 0 R >>",
          "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
          "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
          "<< /Filter /Standard /V 1 /R 2 /Length 40 /P -4 /O <" + hex(owner) + "> /U <" +
              hex(check) + "> >>",
      },
      "/Encrypt 5 0 R /ID [<0123456789ABCDEF0123456789ABCDEF> "
      "<0123456789ABCDEF0123456789ABCDEF>]");
}

std::string repeated_body_docx(const std::string& piece, size_t times) {
  ZipWriter zip;
  zip.add(
      "[Content_Types].xml",
      R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)");
  zip.add(
      "_rels/.rels",
      R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)");
  zip.add(
      "word/document.xml",
      deflate_repeated(
          R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)",
          piece, times, "</w:body></w:document>"));
  return zip.finish();
}

std::string random_bytes(size_t size, std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::string out(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    std::uint64_t value = generator();
    for (size_t j = 0; j < 8 && i + j < size; ++j) out[i + j] = static_cast<char>(value >> (8 * j));
  }
  return out;
}

namespace {

// One element with `count` attributes of different names.
std::string attribute_bomb_html(size_t count) {
  std::string out = "<html><body><div";
  for (size_t i = 0; i < count; ++i) out.append(" a").append(std::to_string(i));
  out += ">x</div>";
  return out;
}

}  // namespace

std::string nested_forms_pdf(int depth, int draws, const std::string& leaf_text) {
  const auto stream = [](const std::string& dictionary, const std::string& content) {
    return "<< " + dictionary + " /Length " + std::to_string(content.size()) + " >>\nstream\n" +
           content + "\nendstream";
  };
  const int first_form = 6;
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /F0 " +
          std::to_string(first_form) + " 0 R >> >> /Contents 4 0 R >>",
      stream("", "/F0 Do"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  for (int k = 0; k < depth; ++k) {
    std::string content;
    std::string resources;
    if (k + 1 < depth) {
      for (int i = 0; i < draws; ++i) content += "/F" + std::to_string(k + 1) + " Do\n";
      resources = "/XObject << /F" + std::to_string(k + 1) + " " +
                  std::to_string(first_form + k + 1) + " 0 R >>";
    } else if (leaf_text.empty()) {
      content = "0 0 1 1 re f";
    } else {
      content = "BT /Helv 12 Tf 72 700 Td (" + leaf_text + ") Tj ET";
      resources = "/Font << /Helv 5 0 R >>";
    }
    objects.push_back(stream(
        "/Type /XObject /Subtype /Form /BBox [0 0 595 842] /Resources << " + resources + " >>",
        content));
  }
  return assemble_pdf(objects);
}

std::vector<HostileDocument> hostile_documents(const HostileOptions& options) {
  const std::string pdf = "Ошибка обработки PDF: ";
  const std::string too_big = "Документ слишком большой или повреждён: ";
  return {
      {"JPEG 2000 bomb", "jpx_bomb.pdf", jpx_image_pdf(40000, 40000, 40000, 40000),
       pdf + "изображение на странице слишком большое (40000×40000 пикселей)", false},
      {"form-recursion PDF", "form_recursion.pdf", nested_forms_pdf(30, 2),
       pdf + "на странице слишком много операций рисования", false},
      {"password-protected PDF", "password.pdf", password_pdf(),
       pdf + "документ защищён паролем; снимите пароль (сохраните копию без защиты) и отправьте "
             "файл снова",
       false},
      {"formatting-tag bomb", "formatting_bomb.html", repeat("<b><i><u><s>", 20000),
       too_big + "элементы HTML вложены глубже", false},
      {"nested divs", "nested_divs.html", repeat("<div>", 50000) + "x",
       too_big + "элементы HTML вложены глубже", false},
      {"element of 300,000 attributes", "attributes.html", attribute_bomb_html(300'000),
       too_big + "у элемента HTML больше 1000 атрибутов", false},
      {"DOM-bomb DOCX", "dom_bomb.docx", repeated_body_docx("<a/>", 15'000'000),
       too_big + "в документе DOCX больше", false},
      {"deeply nested RTF", "deep.rtf", deep_rtf(200'000), "", true},
      {"random-byte TXT", "random.txt", random_bytes(options.random_text_bytes, 1), "", true},
      {"random-byte DOC", "random.doc", random_bytes(options.random_doc_bytes, 2),
       "Файл .doc не удалось прочитать: это не документ Word 97–2003 или он повреждён", false},
  };
}

}  // namespace docextract::testing
