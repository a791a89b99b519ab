// The message box's window procedure, layout and painting, shared by every backend that draws
// its own message box: a stop sign, the text wrapped to a width and an OK button.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace plat {

// The box's text as lines: split at "\n" or "\r\n" (blank lines kept, trailing ones dropped),
// each paragraph wrapped at spaces to max_width pixels; a word wider than that is broken where
// it no longer fits.
std::vector<std::u16string> WrapMessageText(const Font& font, const std::u16string& text, int max_width);

class MessageBoxWindow : public WindowProc {
 public:
  MessageBoxWindow(std::u16string text, std::shared_ptr<Font> font);

  // Wraps the text and computes the box's size and the button's place; call before creating it.
  void Layout();
  LRESULT OnWindowMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) override;
  void Paint(const PaintStruct& ps);

  bool done = false;  // OK, Return, Space, Escape or a close ends the box
  int width = 0;
  int height = 0;

 private:
  std::u16string text_;
  std::shared_ptr<Font> font_;
  std::vector<std::u16string> lines_;
  Rect button_;
  bool pressed_ = false;
};

}  // namespace plat
