// libpng_decode FILE: libpng's counterpart of pngdecode (the file read whole, 8-bit RGBA, PAM on
// stdout), so that callgrind and /usr/bin/time compare whole processes doing the same work.
#include <cstdio>
#include <vector>

#include "libpng_reference.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  FILE* f = std::fopen(argv[1], "rb");
  if (f == nullptr) return 1;
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  libpng_ref::Image image;
  std::vector<uint8_t*> rows;
  if (!libpng_ref::DecodeInto(bytes.data(), bytes.size(), &image, &rows)) return 1;
  std::printf("P7\nWIDTH %u\nHEIGHT %u\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", image.width, image.height);
  std::fwrite(image.rgba.data(), 1, image.rgba.size(), stdout);
  return 0;
}
