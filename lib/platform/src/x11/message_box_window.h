// The message box's window procedure, layout and painting, shared by every backend that draws
// its own message box: a stop sign, the text wrapped to a width and an OK button.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace plat {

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
