// The modality of a message box: while it is up, every other window of the program takes no
// input. The windows that are visible and enabled when it opens are disabled; those of them
// that still exist when it closes are enabled again. Each backend hands in its windows and
// its own window calls (static IsVisible, IsEnabled, Exists and Enable of its handle type).
#pragma once

#include <vector>

namespace plat {

template <class Handle, class Calls>
class DisabledWhileModal {
 public:
  explicit DisabledWhileModal(const std::vector<Handle>& windows) {
    for (Handle h : windows)
      if (Calls::IsVisible(h) && Calls::IsEnabled(h)) {
        Calls::Enable(h, false);
        disabled_.push_back(h);
      }
  }
  ~DisabledWhileModal() {
    for (Handle h : disabled_)
      if (Calls::Exists(h)) Calls::Enable(h, true);
  }
  DisabledWhileModal(const DisabledWhileModal&) = delete;
  DisabledWhileModal& operator=(const DisabledWhileModal&) = delete;

 private:
  std::vector<Handle> disabled_;
};

}  // namespace plat
