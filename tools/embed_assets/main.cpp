// harbinet-embed-assets DIR OUT.cpp: writes the asset table of DIR's files
// (see embed_assets.h); OUT.cpp is left untouched when it would not change.
#include <cstdio>
#include <exception>
#include <string>

#include "tools/embed_assets/embed_assets.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: harbinet-embed-assets DIR OUT.cpp\n", stderr);
    return 2;
  }
  try {
    auto files = harbinet::embed::collect_assets(argv[1]);
    if (!files) {
      std::fprintf(stderr, "harbinet-embed-assets: %s\n", files.error().c_str());
      return 1;
    }
    auto written = harbinet::embed::write_if_changed(argv[2], harbinet::embed::table_source(*files, argv[1]));
    if (!written) {
      std::fprintf(stderr, "harbinet-embed-assets: %s\n", written.error().c_str());
      return 1;
    }
    std::printf("harbinet-embed-assets: %zu files from %s%s\n", files->size(), argv[1],
                *written ? "" : " (unchanged)");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "harbinet-embed-assets: %s\n", e.what());
    return 1;
  }
}
