// Fuzz entry for the XSETTINGS parser: any bytes give settings or an error, never both, and
// parsed settings hold only what the format allows. The unit build runs it over the corpus.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "x11/xsettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plat::xsettings;
  const ParseResult result = Parse(std::span<const std::uint8_t>(data, size));
  if (result.settings.has_value() != (result.error == Error::Ok)) std::abort();
  if (!result.settings) return 0;
  // Every setting takes at least 12 bytes after the 12-byte header.
  if (result.settings->settings.size() > (size - 12) / 12) std::abort();
  for (const Setting& s : result.settings->settings) {
    if (s.name.empty() || s.name.size() > size || s.text.size() > size) std::abort();
    if (static_cast<int>(s.type) > 2) std::abort();
  }
  (void)AnnouncesTheme(*result.settings);
  return 0;
}
