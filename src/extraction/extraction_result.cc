#include "extraction/extraction_result.h"

namespace docextract {

Json to_json(const ExtractionResult& result) {
  if (!result.success) return {{"success", false}, {"error", result.error}};
  return {{"success", true}, {"data", result.data}, {"file_name", result.file_name}};
}

}  // namespace docextract
