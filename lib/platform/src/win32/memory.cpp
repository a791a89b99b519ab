// BulkMemory's pages on Windows: none, the heap serves (see platform/memory.h).
#include "bulk_pages.h"

namespace plat::bulk {

uint8_t* MapPages(size_t) { return nullptr; }
void UnmapPages(uint8_t*, size_t) {}

}  // namespace plat::bulk
