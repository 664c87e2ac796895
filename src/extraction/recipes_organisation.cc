// Company requisites and invoices: the reply object is returned as the model wrote it.
#include "extraction/pipeline.h"
#include "service/ai_service.h"

namespace docextract::service {

ExtractionResult AIService::extract_company(const std::string& file_path) const {
  return extraction::run_pipeline(*this, file_path, _get_company_prompt(), nullptr);
}

ExtractionResult AIService::extract_invoice(const std::string& file_path) const {
  return extraction::run_pipeline(*this, file_path, _get_invoice_prompt(), nullptr);
}

}  // namespace docextract::service
