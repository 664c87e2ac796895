// The JSON schema of each document type's answer: exactly the keys its prompt asks for, every
// key required, no other keys allowed, null allowed for every value (the form providers'
// strict structured output needs). Texts are strings, the invoice's amounts numbers, its
// has_vat a boolean, lists arrays of such objects.
//
//   const Json& schema = answer_schema(*find_document_type("passport"));
//   // {"type": "object", "properties": {"ФИО": {"type": ["string", "null"]}, ...},
//   //  "required": [...], "additionalProperties": false}
#pragma once

#include <string_view>

namespace docextract::extraction {

// The schemas as JSON texts, one per document type (the document-type table holds them).
extern const std::string_view kCompanySchema;
extern const std::string_view kInvoiceSchema;
extern const std::string_view kAnketaSchema;
extern const std::string_view kPassportSchema;
extern const std::string_view kDriverLicenseSchema;
extern const std::string_view kDiplomaSchema;
extern const std::string_view kPatentSchema;
extern const std::string_view kEtkSchema;

}  // namespace docextract::extraction
