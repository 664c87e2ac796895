// py_preview_document: the program shows the page the browser cannot draw, as the model gets it.
#include <gtest/gtest.h>

#include <string>

#include "app/bridge.h"
#include "bridge_fixture.h"
#include "support/minimal_pdf.h"
#include "text/base64.h"

namespace docextract::testing {
namespace {

Json preview(const BridgeFixture& fixture, const std::string& bytes, const std::string& name) {
  return app::py_preview_document(
      fixture.context, {{"base64_data", text::base64_encode(bytes)}, {"file_name", name}});
}

TEST(PreviewDocumentTest, AScanIsItsFirstPageRenderedAndATextPdfItsText) {
  const BridgeFixture fixture;

  const Json scan = preview(fixture, make_pdf({drawing_page(200, 300)}), "скан.pdf");
  ASSERT_EQ(scan["success"], true) << scan;
  EXPECT_EQ(scan["type"], "image");
  EXPECT_EQ(scan["mime_type"], "image/png");
  const std::string png = text::base64_decode(scan["data"].get<std::string>());
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");

  const Json text = preview(fixture, make_pdf({text_page("INN 7701234567")}), "SCAN.PDF");
  ASSERT_EQ(text["success"], true) << text;
  EXPECT_EQ(text["type"], "text");
  EXPECT_NE(text["text"].get<std::string>().find("INN 7701234567"), std::string::npos);

  const Json broken = preview(fixture, "%PDF-1.4 not really", "битый.pdf");
  EXPECT_EQ(broken["success"], false);
  EXPECT_EQ(broken["kind"], "document") << broken;
  EXPECT_TRUE(fixture.uploads_left().empty());
}

}  // namespace
}  // namespace docextract::testing
