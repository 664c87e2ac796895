#include "extraction/document_types.h"

#include <array>
#include <cstddef>

#include "extraction/answer_schemas.h"

namespace docextract::extraction {
namespace {

using service::AIService;

constexpr size_t kTypeCount = 8;

constexpr std::array<DocumentType, kTypeCount> kDocumentTypes{{
    {"company", &AIService::extract_company, &AIService::_get_company_prompt, kCompanySchema},
    {"invoice", &AIService::extract_invoice, &AIService::_get_invoice_prompt, kInvoiceSchema},
    {"anketa", &AIService::extract_anketa, &AIService::_get_anketa_prompt, kAnketaSchema},
    {"passport", &AIService::extract_passport, &AIService::_get_passport_prompt, kPassportSchema},
    {"driver_license", &AIService::extract_driver_license, &AIService::_get_driver_license_prompt,
     kDriverLicenseSchema},
    {"diploma", &AIService::extract_diploma, &AIService::_get_diploma_prompt, kDiplomaSchema},
    {"patent", &AIService::extract_patent, &AIService::_get_patent_prompt, kPatentSchema},
    {"etk", &AIService::extract_etk, &AIService::_get_etk_prompt, kEtkSchema},
}};

}  // namespace

std::span<const DocumentType> document_types() { return kDocumentTypes; }

const DocumentType* find_document_type(std::string_view key) {
  for (const DocumentType& type : kDocumentTypes) {
    if (type.key == key) return &type;
  }
  return nullptr;
}

const Json& answer_schema(const DocumentType& type) {
  // Parsed on first use, then only read (thread-safe static initialisation).
  static const std::array<Json, kTypeCount> parsed = [] {
    std::array<Json, kTypeCount> all;
    for (size_t i = 0; i < kTypeCount; ++i) all[i] = Json::parse(kDocumentTypes[i].schema);
    return all;
  }();
  return parsed.at(static_cast<size_t>(&type - kDocumentTypes.data()));
}

}  // namespace docextract::extraction
