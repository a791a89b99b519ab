// A fontconfig set-up of a test's own: only the given font folders, or none for a machine with
// no font at all.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

// Writes dir/fonts.conf (its cache in dir too) and returns its path.
inline std::filesystem::path WriteFontConfig(const std::filesystem::path& dir,
                                             const std::vector<std::string>& font_dirs) {
  std::filesystem::create_directories(dir / "fc-cache");
  const std::filesystem::path conf = dir / "fonts.conf";
  std::ofstream out(conf);
  out << "<?xml version=\"1.0\"?>\n<fontconfig>\n";
  for (const std::string& d : font_dirs) out << "  <dir>" << d << "</dir>\n";
  out << "  <cachedir>" << (dir / "fc-cache").string() << "</cachedir>\n</fontconfig>\n";
  return conf;
}

inline std::filesystem::path ProcessFontConfigDir() {
  return std::filesystem::temp_directory_path() / ("launcher-fc-" + std::to_string(getpid()));
}

// Points this process's fontconfig at such a set-up, in a folder removed at exit. Call it
// before anything asks for a font: fontconfig reads its configuration once per process.
inline bool UseOwnFontConfig(const std::vector<std::string>& font_dirs) {
  setenv("FONTCONFIG_FILE", WriteFontConfig(ProcessFontConfigDir(), font_dirs).c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(ProcessFontConfigDir(), ignored);
  });
  return true;
}

}  // namespace testsupport
