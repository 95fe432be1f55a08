#pragma once
// Unicode upper and lower case of UTF-8 text by GLib's tables. GLib is loaded
// on first use: the window has it in the process already (GTK needs it), and
// the headless shell answering one send never needs it, so neither links it.
//
//   unicode_case_upper("straße")  // "STRASSE"
//   unicode_case_lower("ÉCOLE")   // "école"
#include <string>
#include <string_view>

namespace harbinet {

// `text` must be valid UTF-8 and is read up to its first NUL byte, as GLib
// reads it. Should GLib not load, only ASCII letters change case.
std::string unicode_case_upper(std::string_view text);
std::string unicode_case_lower(std::string_view text);

}  // namespace harbinet
