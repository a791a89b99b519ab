// Memory for a large picture that is written once, all of it, and then kept (a decoded image).
// On Linux its pages are those of a memory file, written once through the descriptor before
// the mapping: the kernel then maps them sixteen at a time, where fresh anonymous memory faults
// page by page (the 546 x 319 artwork: eleven faults instead of 171, in about the same time).
// Elsewhere, and for small sizes or where no memory file can be made, it is plain heap memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

class BulkMemory {
 public:
  BulkMemory() = default;
  // Empty when there is not that much memory. The bytes' values are unspecified.
  explicit BulkMemory(size_t bytes);
  ~BulkMemory();
  BulkMemory(BulkMemory&& other) noexcept;
  BulkMemory& operator=(BulkMemory&& other) noexcept;
  BulkMemory(const BulkMemory&) = delete;
  BulkMemory& operator=(const BulkMemory&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }
  // Pages of a memory file rather than of the heap (tests).
  bool Mapped() const { return mapped_; }

 private:
  void Release();
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
};

}  // namespace plat
