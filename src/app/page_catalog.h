// What the window's pages take from the program's own tables, served to them as a generated
// ES module so that the pages hold no copy of their own:
//
//   export const SETTING_DEFAULTS = Object.freeze({...});           // the seven defaults
//   export const OPTIONAL_SETTING_DEFAULTS = Object.freeze({...});  // members that may be absent
//   export const DOCUMENT_TYPES = Object.freeze([...]);             // keys, in the table's order
//   export const ACCEPTED_EXTENSIONS = Object.freeze([...]);        // ".jpg", ... (lower case)
//   export const IMAGE_EXTENSIONS = Object.freeze([...]);           // the pictures among them
//
// One export per line; each value is JSON.
#pragma once

#include <string>

namespace docextract::app {

// Where the page server serves the module; pages import it as "./catalog.js" from /js/.
inline constexpr const char* kPageCatalogPath = "/js/catalog.js";

std::string page_catalog_module();

}  // namespace docextract::app
