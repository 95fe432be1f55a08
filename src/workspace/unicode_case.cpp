/*
 * Converts case through GLib functions that are looked up at run time, with an ASCII-only
 * conversion as the fallback when the lookup fails.
 */
#include "src/workspace/unicode_case.h"

#include <dlfcn.h>
#include <glib.h>

namespace harbinet {

namespace {

struct Glib {
  decltype(&g_utf8_strup) strup = nullptr;
  decltype(&g_utf8_strdown) strdown = nullptr;
  decltype(&g_free) free = nullptr;
};

// The initialiser of a function's static runs once, even with several threads calling, so a failed
// load is remembered and not tried again.
const Glib& glib() {
  static const Glib loaded = [] {
    Glib g;
    // Already in the process when a GTK window is (the lookup then finds
    // it); loaded here, and kept, otherwise.
    void* lib = ::dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_GLOBAL);
    if (lib == nullptr) return g;
    g.strup = reinterpret_cast<decltype(&g_utf8_strup)>(::dlsym(lib, "g_utf8_strup"));
    g.strdown = reinterpret_cast<decltype(&g_utf8_strdown)>(::dlsym(lib, "g_utf8_strdown"));
    g.free = reinterpret_cast<decltype(&g_free)>(::dlsym(lib, "g_free"));
    // All or nothing: after this, a null free stands for "no GLib", and convert needs to test only
    // that one pointer.
    if (g.strup == nullptr || g.strdown == nullptr || g.free == nullptr) g = Glib{};
    return g;
  }();
  return loaded;
}

std::string ascii_case(std::string_view text, bool upper) {
  // Cuts at the first NUL, as GLib does, so both ways give results of the same extent.
  std::string out(text.substr(0, text.find('\0')));
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string convert(std::string_view text, bool upper) {
  const Glib& g = glib();
  if (g.free == nullptr) return ascii_case(text, upper);
  gchar* converted = (upper ? g.strup : g.strdown)(text.data(), static_cast<gssize>(text.size()));
  std::string out(converted);
  // GLib allocated the result, so it goes back through g_free, after the copy.
  g.free(converted);
  return out;
}

}  // namespace

std::string unicode_case_upper(std::string_view text) { return convert(text, true); }
std::string unicode_case_lower(std::string_view text) { return convert(text, false); }

}  // namespace harbinet
