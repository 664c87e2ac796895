// The payload of a stored picture whose format the model's provider does not take, or of an
// animated GIF: the picture converted to PNG (see raster_reader.h, tiff_reader.h and
// webp_reader.h), a GIF's first frame only. Runs in a document worker.
#pragma once

#include <string>

#include "intake/intake_error.h"
#include "service/document_payload.h"
#include "service/image_formats.h"

namespace docextract::intake {

// An image payload of type "image/png" (or "image/jpeg" for a picture whose PNG would be too
// large, see converted_picture.h) holding the converted picture at `file_path`, whose
// format (by its extension) is `format`. A file that cannot be read raises the system's error;
// a picture that cannot be decoded raises intake::IntakeError "Не удалось преобразовать
// изображение " + format + " в PNG: " + cause + what to do.
service::DocumentPayload converted_picture_payload(const std::string& file_path,
                                                   service::ImageFormat format);

// The intake::IntakeError of a picture in `format` that could not be converted for `cause`.
IntakeError conversion_failure(service::ImageFormat format, const std::string& cause);

}  // namespace docextract::intake
