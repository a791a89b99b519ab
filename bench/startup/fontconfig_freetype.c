/* The second yardstick for the launcher's start-up: minimal_xlib.c plus what any program that
 * draws text with the desktop's fonts does first. It starts fontconfig (configuration and font
 * list), matches "MS Sans Serif" as the launcher's form asks, opens the face with FreeType,
 * renders one line into the 546 x 319 picture, maps the window and puts the picture on the
 * first expose. Then it waits for events until it is closed or killed. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

enum { kWidth = 546, kHeight = 319, kPixels = 11 };

static const char kLine[] = "Setup will install the program on this computer.";

/* The face fontconfig picks for the family, or NULL. */
static FT_Face OpenFace(FT_Library ft, const char* family) {
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return NULL;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, (const FcChar8*)family);
  FcPatternAddDouble(pattern, FC_PIXEL_SIZE, kPixels);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  FT_Face face = NULL;
  FcChar8* file = NULL;
  int index = 0;
  if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    if (FT_New_Face(ft, (const char*)file, index, &face) != 0) face = NULL;
  }
  if (match) FcPatternDestroy(match);
  return face;
}

/* Black text, anti-aliased, on the picture: each glyph's coverage blends towards 0. */
static void DrawLine(FT_Face face, uint32_t* pixels, int x, int baseline, const char* text) {
  FT_Set_Pixel_Sizes(face, 0, kPixels);
  for (const char* p = text; *p; ++p) {
    if (FT_Load_Char(face, (unsigned char)*p, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot g = face->glyph;
    for (unsigned r = 0; r < g->bitmap.rows; ++r) {
      const int y = baseline - g->bitmap_top + (int)r;
      if (y < 0 || y >= kHeight) continue;
      for (unsigned c = 0; c < g->bitmap.width; ++c) {
        const int px = x + g->bitmap_left + (int)c;
        if (px < 0 || px >= kWidth) continue;
        const unsigned cover = g->bitmap.buffer[r * (unsigned)g->bitmap.pitch + c];
        uint32_t* d = &pixels[y * kWidth + px];
        uint32_t out = 0;
        for (int shift = 0; shift < 24; shift += 8)
          out |= ((((*d >> shift) & 0xFF) * (255 - cover) + 127) / 255) << shift;
        *d = out;
      }
    }
    x += (int)(g->advance.x >> 6);
  }
}

int main(void) {
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "fontconfig_freetype: cannot open display\n");
    return 1;
  }
  int screen = DefaultScreen(dpy);
  int x = (DisplayWidth(dpy, screen) - kWidth) / 2, y = (DisplayHeight(dpy, screen) - kHeight) / 2;
  XSetWindowAttributes attrs;
  attrs.background_pixmap = None;
  attrs.event_mask = ExposureMask | StructureNotifyMask;
  Window win = XCreateWindow(dpy, RootWindow(dpy, screen), x < 0 ? 0 : x, y < 0 ? 0 : y, kWidth, kHeight, 0,
                             CopyFromParent, InputOutput, CopyFromParent, CWBackPixmap | CWEventMask, &attrs);
  XStoreName(dpy, win, "fontconfig_freetype");
  Atom wm_delete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(dpy, win, &wm_delete, 1);

  uint32_t* pixels = malloc(sizeof(uint32_t) * kWidth * kHeight);
  if (!pixels) return 1;
  for (int j = 0; j < kHeight; ++j)
    for (int i = 0; i < kWidth; ++i) pixels[j * kWidth + i] = (uint32_t)((i * 255 / kWidth) << 16 | (j * 255 / kHeight) << 8 | 0x80);
  FT_Library ft = NULL;
  if (FT_Init_FreeType(&ft) != 0) return 1;
  FT_Face face = OpenFace(ft, "MS Sans Serif");
  if (!face) {
    fprintf(stderr, "fontconfig_freetype: no face for MS Sans Serif\n");
    return 1;
  }
  DrawLine(face, pixels, 16, 40, kLine);

  XImage* img = XCreateImage(dpy, DefaultVisual(dpy, screen), 24, ZPixmap, 0, (char*)pixels, kWidth, kHeight, 32, 0);
  GC gc = XCreateGC(dpy, win, 0, NULL);
  XMapWindow(dpy, win);
  for (;;) {
    XEvent e;
    XNextEvent(dpy, &e);
    if (e.type == Expose && e.xexpose.count == 0) XPutImage(dpy, win, gc, img, 0, 0, 0, 0, kWidth, kHeight);
    if (e.type == ClientMessage && (Atom)e.xclient.data.l[0] == wm_delete) break;
  }
  FT_Done_Face(face);
  FT_Done_FreeType(ft);
  XDestroyImage(img);
  XFreeGC(dpy, gc);
  XCloseDisplay(dpy);
  return 0;
}
