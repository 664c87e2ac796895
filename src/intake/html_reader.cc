#include "intake/html_reader.h"

#include <gumbo.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "text/unicode.h"

namespace docextract::intake {
namespace {

class ParsedHtml {
 public:
  explicit ParsedHtml(std::string_view utf8)
      : output_(gumbo_parse_with_options(&kGumboDefaultOptions, utf8.data(), utf8.size())) {}
  ~ParsedHtml() {
    if (output_ != nullptr) gumbo_destroy_output(&kGumboDefaultOptions, output_);
  }
  ParsedHtml(const ParsedHtml&) = delete;
  ParsedHtml& operator=(const ParsedHtml&) = delete;

  const GumboNode* document() const { return output_ != nullptr ? output_->document : nullptr; }

 private:
  GumboOutput* output_;
};

bool is_removed_element(const GumboNode* node) {
  if (node->type != GUMBO_NODE_ELEMENT) return false;
  switch (node->v.element.tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_META:
    case GUMBO_TAG_LINK:
      return true;
    default:
      return false;
  }
}

const GumboVector* children_of(const GumboNode* node) {
  switch (node->type) {
    case GUMBO_NODE_DOCUMENT:
      return &node->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
      return &node->v.element.children;
    default:
      return nullptr;
  }
}

bool is_text_node(const GumboNode* node) {
  return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA ||
         node->type == GUMBO_NODE_WHITESPACE;
}

// Joining the text nodes with "\n" and then splitting into lines gives the same lines as
// splitting every node on its own, so each node's lines go straight to the result.
void append_lines(std::string& out, std::string_view node_text) {
  for (const std::string& line : text::split_lines(node_text)) {
    std::string trimmed = text::trim(line);
    if (trimmed.empty()) continue;
    if (!out.empty()) out.push_back('\n');
    out += trimmed;
  }
}

}  // namespace

std::string html_to_text(std::string_view utf8) {
  ParsedHtml parsed(utf8);
  if (parsed.document() == nullptr) throw std::runtime_error("HTML parser gave no document");

  std::string out;
  // Depth-first in document order with an explicit stack: nesting depth is the sender's choice.
  std::vector<const GumboNode*> pending{parsed.document()};
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    if (is_text_node(node)) {
      append_lines(out, node->v.text.text);
      continue;
    }
    if (is_removed_element(node)) continue;
    const GumboVector* children = children_of(node);
    if (children == nullptr) continue;  // comments
    for (unsigned int i = children->length; i > 0; --i) {
      pending.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
    }
  }
  return out;
}

}  // namespace docextract::intake
