// For tests of the X11 backend in this process: its message loop run until a condition holds,
// and a suite whose cases share one Xvfb and one started backend.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>

#include "platform/platform.h"
#include "x_harness.h"

namespace x11test {

// Handles every message the program has now.
inline void PumpPending() {
  plat::MSG m;
  while (plat::PeekMessage(&m, plat::PM_REMOVE)) {
    plat::TranslateMessage(&m);
    plat::DispatchMessage(&m);
  }
}

// Handles the program's messages until cond holds; false once the harness's deadline passed.
inline bool PumpUntil(const std::function<bool()>& cond) {
  return xh::WaitFor([&] {
    PumpPending();
    return cond();
  });
}

// One Xvfb (-noreset, a free display, stopped by its process id) for the suite, with the
// backend initialised on it; Shutdown at the end.
class X11BackendSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new xh::TempDir();
    server_ = new xh::XServer(640, 480, tmp_->path() / "xvfb.log");
    setenv("DISPLAY", server_->display().c_str(), 1);
    std::string error;
    ASSERT_TRUE(plat::Initialize(&error)) << error;
  }
  static void TearDownTestSuite() {
    plat::Shutdown();
    delete server_;
    delete tmp_;
  }

  static inline xh::TempDir* tmp_ = nullptr;
  static inline xh::XServer* server_ = nullptr;
};

}  // namespace x11test
