// The payload of a stored picture whose format the model's provider does not take: the
// picture converted to PNG (see raster_reader.h and webp_reader.h). Runs in a document worker.
#pragma once

#include <string>

#include "service/document_payload.h"
#include "service/image_formats.h"

namespace docextract::intake {

// An image payload of type "image/png" holding the converted picture at `file_path`, whose
// format (by its extension) is `format`. A file that cannot be read raises the system's error;
// a picture that cannot be decoded raises intake::IntakeError "Не удалось преобразовать
// изображение " + format + " в PNG: " + cause + what to do.
service::DocumentPayload converted_picture_payload(const std::string& file_path,
                                                   service::ImageFormat format);

}  // namespace docextract::intake
