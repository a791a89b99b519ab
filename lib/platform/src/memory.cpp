// BulkMemory (platform/memory.h): the backend's mapped pages for a large buffer, else the heap.
#include "platform/memory.h"

#include <new>
#include <utility>

#include "bulk_pages.h"

namespace plat {

// A request for zero bytes leaves the buffer empty. From bulk::kMappedFrom up, the backend's
// mapped pages are tried first, and the heap is used only if mapping fails. A failed heap
// allocation leaves data_ null and size_ 0 instead of throwing.
BulkMemory::BulkMemory(size_t bytes) {
  if (bytes == 0) return;
  if (bytes >= bulk::kMappedFrom) {
    if (uint8_t* p = bulk::MapPages(bytes)) {
      data_ = p;
      size_ = bytes;
      mapped_ = true;
      return;
    }
  }
  data_ = new (std::nothrow) uint8_t[bytes];
  if (data_) size_ = bytes;
}

BulkMemory::~BulkMemory() { Release(); }

BulkMemory::BulkMemory(BulkMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

// The self-check matters: without it, Release would free the buffer before it is taken from
// itself.
BulkMemory& BulkMemory::operator=(BulkMemory&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

// mapped_ picks the matching release: pages from MapPages go back through UnmapPages, and heap
// arrays through delete[]. The reset lets a later call only delete null, which does nothing.
void BulkMemory::Release() {
  if (mapped_) {
    bulk::UnmapPages(data_, size_);
  } else {
    delete[] data_;
  }
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

}  // namespace plat
