#include "src/workspace/trash.h"

#include <dlfcn.h>
#include <glib.h>

#include <mutex>

namespace harbinet {

namespace {

// The four GIO entry points trashing needs, resolved once. GFile is an
// opaque object to us: it is made, handed to g_file_trash and released.
struct Gio {
  void* (*file_new_for_path)(const char*) = nullptr;
  gboolean (*file_trash)(void*, void*, GError**) = nullptr;
  void (*object_unref)(gpointer) = nullptr;
  void (*error_free)(GError*) = nullptr;
  std::string failure;
};

const Gio& gio() {
  static Gio loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    // Already in the process when a GTK window is (the lookup then finds
    // it); loaded here, and kept, otherwise.
    void* lib = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_GLOBAL);
    if (lib == nullptr) {
      const char* why = ::dlerror();
      loaded.failure = std::string("GIO could not be loaded: ") + (why != nullptr ? why : "unknown reason");
      return;
    }
    loaded.file_new_for_path = reinterpret_cast<void* (*)(const char*)>(::dlsym(lib, "g_file_new_for_path"));
    loaded.file_trash = reinterpret_cast<gboolean (*)(void*, void*, GError**)>(::dlsym(lib, "g_file_trash"));
    loaded.object_unref = reinterpret_cast<void (*)(gpointer)>(::dlsym(lib, "g_object_unref"));
    // GLib's, found through GIO, which needs it.
    loaded.error_free = reinterpret_cast<void (*)(GError*)>(::dlsym(lib, "g_error_free"));
    if (loaded.file_new_for_path == nullptr || loaded.file_trash == nullptr || loaded.object_unref == nullptr ||
        loaded.error_free == nullptr) {
      loaded.failure = "GIO lacks the trash functions";
    }
  });
  return loaded;
}

}  // namespace

Result<Unit, std::string> move_to_trash(const std::string& path) {
  const Gio& g = gio();
  if (!g.failure.empty()) return unexpected(g.failure);
  void* file = g.file_new_for_path(path.c_str());
  GError* error = nullptr;
  const gboolean trashed = g.file_trash(file, nullptr, &error);
  g.object_unref(file);
  if (!trashed) {
    std::string text = error != nullptr ? error->message : "the trash refused the file";
    if (error != nullptr) g.error_free(error);
    return unexpected(std::move(text));
  }
  return Unit{};
}

}  // namespace harbinet
