#include "intake/docx_reader.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <pugixml.hpp>
#include <vector>

#include "intake/intake_error.h"
#include "intake/rich_text_messages.h"
#include "text/unicode.h"

namespace docextract::intake {
namespace {

constexpr const char* kWordNamespaces[] = {
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
    "http://purl.oclc.org/ooxml/wordprocessingml/main",
};
constexpr const char* kCompatibilityNamespace =
    "http://schemas.openxmlformats.org/markup-compatibility/2006";

// A read-only archive opened from memory; the buffer must outlive it.
class Archive {
 public:
  explicit Archive(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source != nullptr) {
      archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
      if (archive_ == nullptr) zip_source_free(source);
    }
    zip_error_fini(&error);
  }
  ~Archive() {
    if (archive_ != nullptr) zip_discard(archive_);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  bool is_open() const { return archive_ != nullptr; }
  zip_t* get() const { return archive_; }

 private:
  zip_t* archive_ = nullptr;
};

class ArchiveFile {
 public:
  ArchiveFile(zip_t* archive, zip_uint64_t index) : file_(zip_fopen_index(archive, index, 0)) {}
  ~ArchiveFile() {
    if (file_ != nullptr) zip_fclose(file_);
  }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  zip_file_t* get() const { return file_; }

 private:
  zip_file_t* file_;
};

enum class ReadStatus { kRead, kMissing, kFailed };

// Element start tags ("<" before a name) whose "<" lies in xml[from, xml.size() - 1), counted
// without parsing: comments, declarations, processing instructions and end tags do not count.
// An overestimate inside comments or CDATA sections is harmless. A "<" in the last byte waits
// for the byte after it.
size_t count_elements(std::string_view xml, size_t from) {
  size_t count = 0;
  for (size_t at = xml.find('<', from); at != std::string_view::npos && at + 1 < xml.size();
       at = xml.find('<', at + 1)) {
    if (xml[at + 1] != '/' && xml[at + 1] != '!' && xml[at + 1] != '?') ++count;
  }
  return count;
}

// Reads parts by name while keeping count of the bytes inflated and the elements read so far.
class PartReader {
 public:
  PartReader(zip_t* archive, size_t max_bytes, size_t max_elements)
      : archive_(archive),
        max_bytes_(max_bytes),
        max_elements_(max_elements),
        budget_(max_bytes),
        element_budget_(max_elements) {}

  ReadStatus read(const std::string& name, std::string& out) {
    zip_int64_t index = zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE);
    if (index < 0) return ReadStatus::kMissing;
    ArchiveFile file(archive_, static_cast<zip_uint64_t>(index));
    if (file.get() == nullptr) return ReadStatus::kFailed;
    out.clear();
    // The sizes in the archive are the sender's word: count what actually comes out.
    char chunk[65536];
    for (;;) {
      zip_int64_t got = zip_fread(file.get(), chunk, sizeof chunk);
      if (got < 0) return ReadStatus::kFailed;
      if (got == 0) break;
      if (static_cast<size_t>(got) > budget_) {
        throw IntakeError(document_too_big("части документа DOCX при распаковке больше " +
                                           std::to_string(max_bytes_ / (1024 * 1024)) + " МБ"));
      }
      budget_ -= static_cast<size_t>(got);
      const size_t counted_to = out.empty() ? 0 : out.size() - 1;
      out.append(chunk, static_cast<size_t>(got));
      // Counted while inflating: a part of empty elements is refused at the limit, not after
      // inflating all of it.
      const size_t elements = count_elements(out, counted_to);
      if (elements > element_budget_) {
        throw IntakeError(document_too_big("в документе DOCX больше " +
                                           std::to_string(max_elements_) + " элементов XML"));
      }
      element_budget_ -= elements;
    }
    return ReadStatus::kRead;
  }

 private:
  zip_t* archive_;
  size_t max_bytes_;
  size_t max_elements_;
  size_t budget_;
  size_t element_budget_;
};

bool parse_xml(std::string& bytes, pugi::xml_document& document) {
  // Whitespace-only text matters: a run of one blank separates words.
  return document.load_buffer_inplace(bytes.data(), bytes.size(),
                                      pugi::parse_default | pugi::parse_ws_pcdata);
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The folder part of a part name ("word/document.xml" -> "word/"), "" at the root.
std::string folder_of(std::string_view part) {
  size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// Resolves a relationship target against the folder of its source part; "" when it leaves
// the package.
std::string resolve_target(std::string_view folder, std::string_view target) {
  std::string joined = !target.empty() && target.front() == '/'
                           ? std::string(target.substr(1))
                           : std::string(folder) + std::string(target);
  std::vector<std::string> segments;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    std::string segment = joined.substr(start, slash - start);
    start = slash + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (segments.empty()) return {};
      segments.pop_back();
      continue;
    }
    segments.push_back(std::move(segment));
  }
  std::string resolved;
  for (const std::string& segment : segments) {
    if (!resolved.empty()) resolved += '/';
    resolved += segment;
  }
  return resolved;
}

struct Relationship {
  std::string type;
  std::string target;  // resolved part name
};

// The internal relationships of a part, in the order they are listed.
std::vector<Relationship> relationships_of(PartReader& reader, std::string_view part) {
  std::string rels_name =
      folder_of(part) + "_rels/" + std::string(part.substr(folder_of(part).size())) + ".rels";
  std::string bytes;
  pugi::xml_document document;
  std::vector<Relationship> found;
  if (reader.read(rels_name, bytes) != ReadStatus::kRead || !parse_xml(bytes, document)) {
    return found;
  }
  const std::string folder = folder_of(part);
  for (pugi::xml_node node : document.document_element().children()) {
    std::string_view name = node.name();
    if (name != "Relationship" && !ends_with(name, ":Relationship")) continue;
    if (std::string_view(node.attribute("TargetMode").value()) == "External") continue;
    std::string target = resolve_target(folder, node.attribute("Target").value());
    if (target.empty()) continue;
    found.push_back({node.attribute("Type").value(), std::move(target)});
  }
  return found;
}

// Element names of one part, with the prefixes its root binds to the namespaces we read.
class PartNames {
 public:
  explicit PartNames(pugi::xml_node root) {
    std::string word = "w";
    std::string compatibility = "mc";
    for (pugi::xml_attribute attribute : root.attributes()) {
      std::string_view name = attribute.name();
      std::string_view prefix;
      if (name == "xmlns") {
        prefix = "";
      } else if (name.substr(0, 6) == "xmlns:") {
        prefix = name.substr(6);
      } else {
        continue;
      }
      for (const char* uri : kWordNamespaces) {
        if (std::strcmp(attribute.value(), uri) == 0) word = prefix;
      }
      if (std::strcmp(attribute.value(), kCompatibilityNamespace) == 0) compatibility = prefix;
    }
    const std::string w = word.empty() ? "" : word + ":";
    paragraph = w + "p";
    text = w + "t";
    tab = w + "tab";
    tabs = w + "tabs";
    line_break = w + "br";
    carriage_return = w + "cr";
    hyphen = w + "noBreakHyphen";
    word_prefix = w;
    fallback = (compatibility.empty() ? "" : compatibility + ":") + "Fallback";
  }

  std::string paragraph, text, tab, tabs, line_break, carriage_return, hyphen, word_prefix,
      fallback;
};

// Collects text with one empty line between paragraphs; empty paragraphs add nothing.
class TextBuilder {
 public:
  void break_paragraph() { paragraph_pending_ = true; }
  void append(std::string_view piece) {
    if (piece.empty()) return;
    if (paragraph_pending_ && !out_.empty()) out_ += "\n\n";
    paragraph_pending_ = false;
    out_.append(piece);
  }
  std::string finish() { return text::trim(out_); }

 private:
  std::string out_;
  bool paragraph_pending_ = false;
};

// Properties (w:pPr, w:rPr, w:sectPr, ...) hold tab stops and marks, never text; the
// fallback of alternate content repeats its choice.
bool is_skipped(std::string_view name, const PartNames& names) {
  if (name == names.fallback || name == names.tabs) return true;
  return name.substr(0, names.word_prefix.size()) == names.word_prefix && ends_with(name, "Pr");
}

void collect_part_text(pugi::xml_node root, TextBuilder& builder) {
  const PartNames names(root);
  builder.break_paragraph();
  // Walks the tree without recursion: the nesting depth is the sender's choice.
  pugi::xml_node node = root;
  for (;;) {
    std::string_view name = node.name();
    bool descend = false;
    if (node.type() == pugi::node_element) {
      if (name == names.text) {
        builder.append(node.text().get());
      } else if (name == names.tab) {
        builder.append("\t");
      } else if (name == names.line_break || name == names.carriage_return) {
        builder.append("\n");
      } else if (name == names.hyphen) {
        builder.append("-");
      } else if (name == names.paragraph) {
        builder.break_paragraph();
        descend = true;
      } else {
        descend = !is_skipped(name, names);
      }
    }
    if (descend && node.first_child()) {
      node = node.first_child();
      continue;
    }
    // Leave the node, and every ancestor that has no next sibling, then go on to the next one.
    for (;;) {
      if (node == root) {
        builder.break_paragraph();
        return;
      }
      if (std::string_view(node.name()) == names.paragraph) builder.break_paragraph();
      if (node.next_sibling()) {
        node = node.next_sibling();
        break;
      }
      node = node.parent();
    }
  }
}

bool add_part(PartReader& reader, const std::string& part, TextBuilder& builder, bool required) {
  std::string bytes;
  ReadStatus status = reader.read(part, bytes);
  if (status == ReadStatus::kMissing && !required) return true;
  if (status != ReadStatus::kRead) return false;
  pugi::xml_document document;
  if (!parse_xml(bytes, document)) return false;
  collect_part_text(document.document_element(), builder);
  return true;
}

std::string main_part_name(PartReader& reader) {
  for (const Relationship& relationship : relationships_of(reader, "")) {
    if (ends_with(relationship.type, "/officeDocument")) return relationship.target;
  }
  return "word/document.xml";
}

}  // namespace

std::optional<std::string> docx_text(std::string_view archive_bytes, size_t max_inflated_bytes,
                                     size_t max_elements) {
  Archive archive(archive_bytes);
  if (!archive.is_open()) return std::nullopt;
  PartReader reader(archive.get(), max_inflated_bytes, max_elements);

  const std::string main_part = main_part_name(reader);
  std::vector<std::string> headers, footers;
  for (const Relationship& relationship : relationships_of(reader, main_part)) {
    std::vector<std::string>* list = ends_with(relationship.type, "/header")   ? &headers
                                     : ends_with(relationship.type, "/footer") ? &footers
                                                                               : nullptr;
    if (list != nullptr &&
        std::find(list->begin(), list->end(), relationship.target) == list->end()) {
      list->push_back(relationship.target);
    }
  }

  TextBuilder builder;
  for (const std::string& part : headers) {
    if (!add_part(reader, part, builder, false)) return std::nullopt;
  }
  if (!add_part(reader, main_part, builder, true)) return std::nullopt;
  for (const std::string& part : footers) {
    if (!add_part(reader, part, builder, false)) return std::nullopt;
  }
  return builder.finish();
}

}  // namespace docextract::intake
