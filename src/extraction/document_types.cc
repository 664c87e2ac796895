#include "extraction/document_types.h"

#include <array>

namespace docextract::extraction {
namespace {

constexpr std::array<DocumentType, 8> kDocumentTypes{{
    {"company", &service::AIService::extract_company},
    {"invoice", &service::AIService::extract_invoice},
    {"anketa", &service::AIService::extract_anketa},
    {"passport", &service::AIService::extract_passport},
    {"driver_license", &service::AIService::extract_driver_license},
    {"diploma", &service::AIService::extract_diploma},
    {"patent", &service::AIService::extract_patent},
    {"etk", &service::AIService::extract_etk},
}};

}  // namespace

std::span<const DocumentType> document_types() { return kDocumentTypes; }

const DocumentType* find_document_type(std::string_view key) {
  for (const DocumentType& type : kDocumentTypes) {
    if (type.key == key) return &type;
  }
  return nullptr;
}

}  // namespace docextract::extraction
