// BulkMemory's pages on Linux (see platform/memory.h).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "bulk_pages.h"

namespace plat::bulk {

namespace {

constexpr size_t kPage = 4096;

// The file's pages made by writing zeros through the descriptor, all in a few calls. Pages
// that have been written once are what the kernel maps sixteen at a time at a fault; pages
// only reserved (fallocate) fault one by one like fresh anonymous memory.
bool WriteZeros(int fd, size_t bytes) {
  static const uint8_t kZeros[kPage] = {};
  constexpr size_t kBatch = 1024;  // IOV_MAX on Linux
  iovec pieces[kBatch];
  size_t done = 0;
  while (done < bytes) {
    const size_t left = bytes - done;
    const size_t n = std::min(kBatch, (left + kPage - 1) / kPage);
    for (size_t i = 0; i < n; ++i) pieces[i] = iovec{const_cast<uint8_t*>(kZeros), std::min(kPage, left - i * kPage)};
    const ssize_t wrote = pwritev(fd, pieces, static_cast<int>(n), static_cast<off_t>(done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace

// MAP_POPULATE then maps every page with read faults that map sixteen each; writes to a shared
// mapping of the file fault no more.
uint8_t* MapPages(size_t bytes) {
  const int fd = memfd_create("launcher-picture", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  void* p = MAP_FAILED;
  if (WriteZeros(fd, bytes)) p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
  close(fd);  // the mapping keeps the file
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

void UnmapPages(uint8_t* data, size_t bytes) { munmap(data, bytes); }

}  // namespace plat::bulk
