// X11 backend: invalid areas and WM_PAINT scheduling; BeginPaint reads back what the window
// shows into a 32-bit buffer, EndPaint writes the buffer back. Through one shared-memory segment
// when the server is on this machine, through plain images otherwise.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>
#if LAUNCHER_SHM_FD
#include <X11/Xlib-xcb.h>
#include <xcb/shm.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "x11_backend.h"

namespace plat {
namespace x11 {
namespace {

// What one paint holds between BeginPaint and EndPaint.
struct PaintBuffer {
  // In the visual's pixel format: a header of the shared segment (which owns it), or an image
  // of our own.
  XImage* image = nullptr;
  bool shm = false;
  // The 32-bit words the paint composes in, when the image's pixels are not such words
  // already (another depth, other masks, the other byte order); empty otherwise.
  std::vector<uint32_t> composed;
  Rect device;  // the paint's area in the window's pixels

  PaintBuffer() = default;
  PaintBuffer(const PaintBuffer&) = delete;
  PaintBuffer& operator=(const PaintBuffer&) = delete;
  ~PaintBuffer() {
    if (shm) {
      if (state.shm_segment) state.shm_segment->in_use = false;
    } else if (image) {
      XDestroyImage(image);
    }
  }
};

constexpr int kHostByteOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst;

// The image's pixels are 0x..RRGGBB words in our byte order: the paint composes in place.
bool ComposesInPlace(const XImage* image) {
  return image->bits_per_pixel == 32 && image->byte_order == kHostByteOrder && state.pixel_format.IsXrgb8888();
}

void ImageToComposed(XImage* image, std::vector<uint32_t>& out) {
  const int w = image->width, h = image->height;
  out.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      out[static_cast<size_t>(y) * w + x] = state.pixel_format.ToRgb(static_cast<uint32_t>(XGetPixel(image, x, y)));
}

void ComposedToImage(const std::vector<uint32_t>& in, XImage* image) {
  const int w = image->width, h = image->height;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      XPutPixel(image, x, y, state.pixel_format.FromRgb(in[static_cast<size_t>(y) * w + x]));
}

void DropShmImageHeaders() {
  for (auto& [size, image] : state.shm_segment->images) {
    image->data = nullptr;  // the segment's memory, not the image's
    XDestroyImage(image);
  }
  state.shm_segment->images.clear();
}

// The segment in a memory file that the server maps too (MIT-SHM 1.2's AttachFd). The pixels a
// read-back brings are then in the file's pages before we touch them, and the kernel maps up to
// sixteen such pages at each of our faults, where a System V segment faults page by page: some
// 160 faults fewer for the form's first paint. False when the server takes no such segment.
bool AttachMemoryFile(ShmSegment& seg, size_t bytes) {
#if LAUNCHER_SHM_FD
  xcb_connection_t* c = XGetXCBConnection(state.display);
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);  // asked at start-up
  if (!shm || !shm->present) return false;
  const int fd = memfd_create("launcher-paint", MFD_CLOEXEC);
  if (fd < 0) return false;
  void* addr = ftruncate(fd, static_cast<off_t>(bytes)) == 0
                   ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                   : MAP_FAILED;
  if (addr == MAP_FAILED) {
    close(fd);
    return false;
  }
  // xcb sends the descriptor with the request and closes it; our mapping keeps the memory.
  const xcb_shm_seg_t id = xcb_generate_id(c);
  if (xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_fd_checked(c, id, fd, 0))) {
    std::free(error);  // a server before MIT-SHM 1.2, or one that cannot map it
    munmap(addr, bytes);
    return false;
  }
  seg.info.shmseg = id;
  seg.info.shmid = -1;
  seg.info.shmaddr = static_cast<char*>(addr);
  seg.info.readOnly = False;
  seg.memory_file = true;
  return true;
#else
  (void)seg;
  (void)bytes;
  return false;
#endif
}

// The same in a System V segment.
bool AttachSystemVSegment(ShmSegment& seg, size_t bytes) {
  seg.info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (seg.info.shmid < 0) return false;
  seg.info.shmaddr = static_cast<char*>(shmat(seg.info.shmid, nullptr, 0));
  seg.info.readOnly = False;
  XErrorTrap trap;
  const bool attached = seg.info.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(state.display, &seg.info);
  const bool refused = trap.Sync() != 0;
  // Marked for removal now, so nothing is left behind whatever way the process ends.
  shmctl(seg.info.shmid, IPC_RMID, nullptr);
  if (!attached || refused) {
    if (seg.info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(seg.info.shmaddr);
    return false;
  }
  return true;
}

// A shared segment of at least `bytes`, made anew when the one there is smaller. False when
// shared memory does not work here.
bool EnsureShmSegment(size_t bytes) {
  if (state.shm_segment && state.shm_segment->bytes >= bytes) return true;
  ReleaseShmSegment();
  auto seg = std::make_unique<ShmSegment>();
  if (!AttachMemoryFile(*seg, bytes) && !AttachSystemVSegment(*seg, bytes)) {
    state.use_shm = false;  // the server cannot reach our memory (remote, or refused): plain images
    return false;
  }
  seg->bytes = bytes;
  state.shm_segment = std::move(seg);
  return true;
}

// A header for a w x h paint in the shared segment, which grows (is made anew) when a paint
// is larger than any before it. nullptr when shared memory does not work here.
XImage* ShmImageFor(int w, int h) {
  const auto key = std::make_pair(w, h);
  if (state.shm_segment) {
    if (auto it = state.shm_segment->images.find(key); it != state.shm_segment->images.end()) return it->second;
    if (state.shm_segment->images.size() >= 8) DropShmImageHeaders();  // sizes change rarely; keep few headers
  }
  const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;  // room for 32-bit pixels
  if (!EnsureShmSegment(bytes)) return nullptr;
  XImage* image = XShmCreateImage(state.display, state.visual, static_cast<unsigned>(state.depth), ZPixmap,
                                  nullptr, &state.shm_segment->info, static_cast<unsigned>(w),
                                  static_cast<unsigned>(h));
  if (!image) return nullptr;
  if (static_cast<size_t>(image->bytes_per_line) * h > state.shm_segment->bytes) {
    XDestroyImage(image);
    return nullptr;
  }
  image->data = state.shm_segment->info.shmaddr;
  state.shm_segment->images.emplace(key, image);
  return image;
}

// Mapped with all its ancestors and exposed since its own map: only then does the window
// show, and its surface hold what the paint reads back. A paint before that would blend over
// nothing (its result lost), or blend once and then again when the map's Expose comes; the
// Expose asks for the paint anyway, and what was invalidated meanwhile waits for it.
bool IsReadyToPaint(WindowRecord* w) {
  if (!w->exposed || w->expose_series_open) return false;
  for (; w; w = w->parent ? RecordById(w->parent) : nullptr)
    if (!w->mapped) return false;
  return true;
}

}  // namespace

void ReleaseShmSegment() {
  if (!state.shm_segment) return;
  DropShmImageHeaders();
  XShmDetach(state.display, &state.shm_segment->info);
  if (state.shm_segment->memory_file)
    munmap(state.shm_segment->info.shmaddr, state.shm_segment->bytes);
  else
    shmdt(state.shm_segment->info.shmaddr);
  state.shm_segment.reset();
}

void InvalidateInternal(WindowRecord* w, Rect r, bool erase) {
  r = r.Intersect(Rect{0, 0, w->rect.Width(), w->rect.Height()});
  if (r.Empty()) return;
  if (w->invalid.Empty()) {
    w->invalid = r;
  } else {
    w->invalid.left = std::min(w->invalid.left, r.left);
    w->invalid.top = std::min(w->invalid.top, r.top);
    w->invalid.right = std::max(w->invalid.right, r.right);
    w->invalid.bottom = std::max(w->invalid.bottom, r.bottom);
  }
  w->erase = w->erase || erase;
}

bool NextPaint(MSG* m) {
  for (auto& [id, w] : state.windows) {
    if (!w->invalid.Empty() && IsShownWithAncestors(w.get()) && !w->zero_size && IsReadyToPaint(w.get())) {
      *m = MakeMessage(id, WM_PAINT, 0, 0, Point{});
      return true;
    }
  }
  return false;
}

}  // namespace x11

using namespace x11;

BOOL InvalidateRect(HWND hwnd, const Rect* rect, BOOL erase) {
  WindowRecord* w = RecordOf(hwnd);
  if (!w) return 0;
  InvalidateInternal(w, rect ? *rect : Rect{0, 0, w->rect.Width(), w->rect.Height()}, erase != 0);
  return 1;
}

BOOL ValidateRect(HWND hwnd, const Rect* rect) {
  WindowRecord* w = RecordOf(hwnd);
  if (!w) return 0;
  if (!rect || (rect->left <= w->invalid.left && rect->top <= w->invalid.top &&
                rect->right >= w->invalid.right && rect->bottom >= w->invalid.bottom)) {
    w->invalid = Rect{};
    w->erase = false;
  }
  return 1;
}

BOOL UpdateWindow(HWND hwnd) {
  WindowRecord* w = RecordOf(hwnd);
  if (!w) return 0;
  // A large area is painted in bands (see TakePaintBand), each its own WM_PAINT; a handler that
  // leaves the area as it was ends the loop as one paint would.
  while (w && !w->invalid.Empty() && IsShownWithAncestors(w)) {
    const Rect before = w->invalid;
    SendMessage(hwnd, WM_PAINT, 0, 0);
    w = RecordOf(hwnd);
    if (w && w->invalid == before) break;
  }
  return 1;
}

namespace {

// The pixels of the logical area r of w, within the window's own: at scale 1 the area itself.
Rect DeviceArea(const WindowRecord* w, const Rect& r) {
  const int right_limit = static_cast<int>(DeviceSize(w->rect.Width()));
  const int bottom_limit = static_cast<int>(DeviceSize(w->rect.Height()));
  return Rect{std::min(Dev(r.left), right_limit), std::min(Dev(r.top), bottom_limit),
              std::min(Dev(r.right), right_limit), std::min(Dev(r.bottom), bottom_limit)};
}

// Whether the pixels dr of w are on the screen, where they can be read back.
bool OnScreen(WindowRecord* w, const Rect& dr) {
  const Point o = state.scale == 1.0 ? ScreenOriginOf(w) : DeviceScreenOriginOf(w);
  const int sw = DisplayWidth(state.display, state.screen), sh = DisplayHeight(state.display, state.screen);
  return w->mapped && o.x + dr.left >= 0 && o.y + dr.top >= 0 && o.x + dr.right <= sw && o.y + dr.bottom <= sh;
}

// The paint's image in the shared segment, read back from the window when read_back, else
// black unless the paint sets every pixel (keep_pixels false). The
// segment is a ring: puts the server may not have carried out yet keep their bytes, and a paint
// that reads nothing back takes the bytes after them, waiting for the server only when the
// ring runs out. False when the segment cannot serve this paint.
bool TakeShmImage(PaintBuffer& buf, WindowRecord* w, bool read_back, bool keep_pixels) {
  // A paint inside another paint takes a plain image: the segment holds the outer one.
  if (!state.use_shm || (state.shm_segment && state.shm_segment->in_use)) return false;
  const Rect& dr = buf.device;
  XImage* img = ShmImageFor(dr.Width(), dr.Height());
  if (!img) return false;
  ShmSegment& seg = *state.shm_segment;
  buf.image = img;
  buf.shm = true;
  seg.in_use = true;
  // A reply or an event since the last put tells that the server has read it.
  if (seg.put_pending && LastKnownRequestProcessed(state.display) >= seg.last_put) seg.put_pending = false;
  if (!seg.put_pending) seg.free_from = 0;
  const size_t need = static_cast<size_t>(img->bytes_per_line) * static_cast<size_t>(dr.Height());
  bool read = false;
  if (read_back) {
    // The read waits for its reply, which comes after every earlier put has been carried out:
    // the whole segment is free again. When it fails (the window went away or off the screen
    // meanwhile), the paint starts from black as an off-screen one does.
    img->data = seg.info.shmaddr;
    read = XShmGetImage(state.display, w->xid, img, dr.left, dr.top, AllPlanes);
    seg.put_pending = false;
    seg.free_from = 0;
  }
  if (!read) {
    if (seg.free_from + need > seg.bytes) {
      XSync(state.display, False);
      seg.put_pending = false;
      seg.free_from = 0;
    }
    img->data = seg.info.shmaddr + seg.free_from;
    // An opaque paint sets every pixel itself.
    if (keep_pixels) std::memset(img->data, 0, need);
  }
  seg.free_from += (need + 63) & ~size_t{63};
  return true;
}

// The paint's image of its own: read back from the window when read_back, else black.
bool TakePlainImage(PaintBuffer& buf, WindowRecord* w, bool read_back) {
  const Rect& dr = buf.device;
  const auto wd = static_cast<unsigned>(dr.Width()), ht = static_cast<unsigned>(dr.Height());
  if (read_back) buf.image = XGetImage(state.display, w->xid, dr.left, dr.top, wd, ht, AllPlanes, ZPixmap);
  if (buf.image) return true;
  // XDestroyImage frees the pixels with free().
  char* data = static_cast<char*>(std::calloc(static_cast<size_t>(wd) * ht, 4));
  if (!data) return false;
  buf.image = XCreateImage(state.display, state.visual, static_cast<unsigned>(state.depth), ZPixmap, 0, data, wd,
                           ht, 32, 0);
  if (!buf.image) std::free(data);
  return buf.image != nullptr;
}

// The surface the program draws on: the image's own words when they are 0x..RRGGBB, else
// words composed from it. The program draws in logical coordinates; the drawing primitives map
// them to these pixels.
void HandOutSurface(PaintBuffer& buf, const Rect& logical, Surface32* surface) {
  surface->width = buf.device.Width();
  surface->height = buf.device.Height();
  surface->scale = state.scale;
  surface->origin = Point{logical.left, logical.top};
  surface->logical_width = logical.Width();
  surface->logical_height = logical.Height();
  if (ComposesInPlace(buf.image)) {
    surface->bits = reinterpret_cast<uint32_t*>(buf.image->data);
    surface->stride = buf.image->bytes_per_line / 4;
  } else {
    ImageToComposed(buf.image, buf.composed);
    surface->bits = buf.composed.data();
    surface->stride = surface->width;
  }
}

constexpr size_t kBandBytes = 128 * 1024;

// The part of w's invalid area that this paint takes, which is validated: the whole area, or
// when that is large, its top rows, and the rest asks for the next WM_PAINT. A paint's buffer
// and the memory it touches stay those of one band (the form's first paint would map one as
// large as the window, 680 kB at 96 dpi, four times that at 192), for a round trip per band.
Rect TakePaintBand(WindowRecord* w) {
  Rect band = w->invalid;
  const size_t row_bytes = static_cast<size_t>(std::max(1u, DeviceSize(band.Width()))) * 4;
  const int rows = std::max(1, static_cast<int>(static_cast<double>(kBandBytes / row_bytes) / state.scale));
  if (band.Height() > rows) {
    band.bottom = band.top + rows;
    w->invalid.top = band.bottom;  // still to be erased, if it was
    return band;
  }
  w->invalid = Rect{};
  w->erase = false;
  return band;
}

// keep_pixels: the surface starts out with what the window shows (read back; black where it
// is off the screen); without it the caller paints every pixel, and the surface is a plain
// image put with one request, with no round trip to the server at all.
BOOL BeginPaintWith(HWND hwnd, PaintStruct* ps, bool keep_pixels) {
  WindowRecord* w = RecordOf(hwnd);
  if (!w || !ps) return 0;
  *ps = PaintStruct{};
  ps->erase = w->erase;
  ps->paint_rect = TakePaintBand(w);
  if (ps->paint_rect.Empty()) return 1;
  auto buf = std::make_unique<PaintBuffer>();
  buf->device = DeviceArea(w, ps->paint_rect);
  if (buf->device.Empty()) return 1;
  const bool read_back = keep_pixels && OnScreen(w, buf->device);
  if (!TakeShmImage(*buf, w, read_back, keep_pixels) && !TakePlainImage(*buf, w, read_back)) return 0;
  HandOutSurface(*buf, ps->paint_rect, &ps->surface);
  ps->internal = buf.release();  // EndPaint takes it back
  return 1;
}

}  // namespace

namespace x11 {

void PrepareShmSegment() {
  if (state.use_shm) EnsureShmSegment(kBandBytes);
}

}  // namespace x11

BOOL BeginPaint(HWND hwnd, PaintStruct* ps) { return BeginPaintWith(hwnd, ps, true); }
BOOL BeginPaintOpaque(HWND hwnd, PaintStruct* ps) { return BeginPaintWith(hwnd, ps, false); }

BOOL EndPaint(HWND hwnd, PaintStruct* ps) {
  if (!ps || !ps->internal) return 1;
  const std::unique_ptr<PaintBuffer> buf(static_cast<PaintBuffer*>(ps->internal));
  ps->internal = nullptr;
  WindowRecord* w = RecordOf(hwnd);
  if (!w) return 1;
  const Rect r = buf->device;
  if (!buf->composed.empty()) ComposedToImage(buf->composed, buf->image);
  if (buf->shm) {
    // The bytes stay the put's until the server has carried it out (see put_pending): no
    // round trip here. The put's number is read once it is sent: before, Xlib may not yet know
    // of requests sent through xcb (the segment's attach).
    XShmPutImage(state.display, w->xid, state.gc, buf->image, 0, 0, r.left, r.top, static_cast<unsigned>(r.Width()),
                 static_cast<unsigned>(r.Height()), False);
    const unsigned long seq = NextRequest(state.display) - 1;
    if (state.shm_segment) {
      state.shm_segment->put_pending = true;
      state.shm_segment->last_put = seq;
    }
  } else {
    XPutImage(state.display, w->xid, state.gc, buf->image, 0, 0, r.left, r.top, static_cast<unsigned>(r.Width()),
              static_cast<unsigned>(r.Height()));
  }
  // With more bands of this window to come, the put waits in Xlib's buffer for the next band's
  // read-back, which sends both at once: the server wakes once per band, not twice. The last
  // band goes out now (and anything left is sent before the program waits).
  if (w->invalid.Empty()) XFlush(state.display);
  if (!w->zero_size && TopLevelOf(w) && !TopLevelOf(w)->zero_size) state.first_frame_painted = true;
  return 1;
}

}  // namespace plat
