// The normalisation step of each document type, applied by the pipeline to a reply object.
// Only the fields a step names are touched, and only when present and not empty.
#pragma once

#include <string>

#include "text/json.h"

namespace docextract::extraction {

void normalize_anketa(Json& record);
void normalize_passport(Json& record);
void normalize_driver_license(Json& record);
void normalize_diploma(Json& record);
// Splits an INN off the document number before the INN is cleaned.
void normalize_patent(Json& record);
// Trims each workplace's period and name and orders the list newest first (stable).
void normalize_etk(Json& record);
// For a book read page by page: a place of work listed twice (read from two pages, or cut
// across a page break: the same first day and one name holding the other, or the same name and
// one period missing) is kept once, in the first one's position, with the longer name and the
// period that names its last day; then normalize_etk.
void merge_repeated_places(Json& record);
void normalize_etk_pages(Json& record);

// Sort key of a work period: "YYYY.MM.DD", or "9999.99.99" for current employments, for
// anything that is not a non-empty text and for periods of no known form.
std::string _extract_start_date(const Json& period);

}  // namespace docextract::extraction
