// Company requisites and invoices: the reply object is returned as the model wrote it.
#include "extraction/pipeline.h"
#include "service/ai_service.h"

namespace docextract::service {

ExtractionResult AIService::extract_company(const std::string& file_path) const {
  return extraction::run_pipeline(*this, file_path, "company", nullptr);
}

ExtractionResult AIService::extract_invoice(const std::string& file_path) const {
  return extraction::run_pipeline(*this, file_path, "invoice", nullptr);
}

}  // namespace docextract::service
