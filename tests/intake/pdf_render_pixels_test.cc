// The picture of a rendered page holds exactly the pixels MuPDF draws for it, whether it is
// written in colour or, for a page without colour, as grey.
#include <gtest/gtest.h>
#include <mupdf/fitz.h>
#include <spng.h>

#include <memory>
#include <string>
#include <vector>

#include "intake/pdf_reader.h"
#include "support/minimal_pdf.h"

namespace docextract::intake {
namespace {

using testing::drawing_page;
using testing::make_pdf;
using testing::text_page;

constexpr int kDpi = 150;

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;  // packed rows, 3 bytes a pixel
};

// MuPDF's own drawing of page 0, in RGB, as the reference.
Pixels draw_with_mupdf(const std::string& pdf) {
  Pixels out;
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  fz_register_document_handlers(ctx);
  fz_buffer* buffer = fz_new_buffer_from_copied_data(
      ctx, reinterpret_cast<const unsigned char*>(pdf.data()), pdf.size());
  fz_stream* stream = fz_open_buffer(ctx, buffer);
  fz_document* document = fz_open_document_with_stream(ctx, "application/pdf", stream);
  const fz_matrix ctm = fz_scale(kDpi / 72.0f, kDpi / 72.0f);
  fz_pixmap* pixmap = fz_new_pixmap_from_page_number(ctx, document, 0, ctm, fz_device_rgb(ctx), 0);
  out.width = fz_pixmap_width(ctx, pixmap);
  out.height = fz_pixmap_height(ctx, pixmap);
  const unsigned char* samples = fz_pixmap_samples(ctx, pixmap);
  const size_t stride = static_cast<size_t>(fz_pixmap_stride(ctx, pixmap));
  for (int y = 0; y < out.height; ++y) {
    const unsigned char* row = samples + static_cast<size_t>(y) * stride;
    out.rgb.insert(out.rgb.end(), row, row + static_cast<size_t>(out.width) * 3);
  }
  fz_drop_pixmap(ctx, pixmap);
  fz_drop_document(ctx, document);
  fz_drop_stream(ctx, stream);
  fz_drop_buffer(ctx, buffer);
  fz_drop_context(ctx);
  return out;
}

// The PNG decoded to RGB, and its colour type.
Pixels decode(const std::string& png, uint8_t* colour_type) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  Pixels out;
  spng_ihdr header{};
  EXPECT_EQ(spng_set_png_buffer(ctx.get(), png.data(), png.size()), 0);
  EXPECT_EQ(spng_get_ihdr(ctx.get(), &header), 0);
  *colour_type = header.color_type;
  out.width = static_cast<int>(header.width);
  out.height = static_cast<int>(header.height);
  size_t size = 0;
  EXPECT_EQ(spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &size), 0);
  out.rgb.resize(size);
  EXPECT_EQ(spng_decode_image(ctx.get(), out.rgb.data(), size, SPNG_FMT_RGB8, 0), 0);
  return out;
}

TEST(PdfRenderPixelsTest, ThePngHoldsMuPdfsPixelsInColourOrGrey) {
  const std::string colour_box = make_pdf({drawing_page(300, 200)});
  const std::string grey_text =
      make_pdf({text_page("INN 7701234567\nKPP 770101001 anti-aliased edges", 300, 200)});
  // A scan-like page: grey levels everywhere but one coloured stamp.
  const std::string grey_with_stamp = testing::assemble_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 150] /Contents 4 0 R >>",
      "<< /Length 80 >>\nstream\n0.3 g 10 10 80 60 re f 0.7 g 100 20 50 50 re f "
      "0.9 0.1 0.1 rg 160 100 20 20 re f\nendstream",
  });
  struct Case {
    const char* what;
    const std::string& pdf;
    uint8_t colour_type;
  };
  const Case cases[] = {
      {"coloured drawing", colour_box, SPNG_COLOR_TYPE_TRUECOLOR},
      {"black text on white", grey_text, SPNG_COLOR_TYPE_GRAYSCALE},
      {"grey scan with a coloured stamp", grey_with_stamp, SPNG_COLOR_TYPE_TRUECOLOR},
  };
  for (const Case& c : cases) {
    const Pixels expected = draw_with_mupdf(c.pdf);
    uint8_t colour_type = 0xFF;
    const Pixels actual = decode(PdfDocument(c.pdf).render_png(0, kDpi), &colour_type);
    EXPECT_EQ(colour_type, c.colour_type) << c.what;
    EXPECT_EQ(actual.width, expected.width) << c.what;
    EXPECT_EQ(actual.height, expected.height) << c.what;
    EXPECT_TRUE(actual.rgb == expected.rgb) << c.what << ": pixels differ";
  }
}

}  // namespace
}  // namespace docextract::intake
