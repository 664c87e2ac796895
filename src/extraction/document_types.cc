#include "extraction/document_types.h"

#include <array>

namespace docextract {
namespace {

constexpr std::array<DocumentType, 8> kDocumentTypes{{
    {"company", &AIService::extract_company},
    {"invoice", &AIService::extract_invoice},
    {"anketa", &AIService::extract_anketa},
    {"passport", &AIService::extract_passport},
    {"driver_license", &AIService::extract_driver_license},
    {"diploma", &AIService::extract_diploma},
    {"patent", &AIService::extract_patent},
    {"etk", &AIService::extract_etk},
}};

}  // namespace

std::span<const DocumentType> document_types() { return kDocumentTypes; }

const DocumentType* find_document_type(std::string_view key) {
  for (const DocumentType& type : kDocumentTypes) {
    if (type.key == key) return &type;
  }
  return nullptr;
}

}  // namespace docextract
