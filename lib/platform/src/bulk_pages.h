// The backend's part of BulkMemory (platform/memory.h): pages of a memory file, mapped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::bulk {

// Below this the heap serves: a memory file costs a descriptor and three system calls, and
// small buffers take few faults anyway.
inline constexpr size_t kMappedFrom = 128 * 1024;

// `bytes` of mapped pages, nullptr where there are none to be had (the heap serves then).
uint8_t* MapPages(size_t bytes);
void UnmapPages(uint8_t* data, size_t bytes);

}  // namespace plat::bulk
