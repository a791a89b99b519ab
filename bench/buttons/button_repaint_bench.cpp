// One push button's full repaint in Xvfb, both looks: what a state change costs from the
// invalidation to the pixels handed to the X server (read-back, compose in a fresh buffer with
// the caption, copy, put), and the composition alone for comparison.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <vector>

#include "platform/platform.h"
#include "skin/SeSkinButton.h"
#include "vcl/Forms.h"
#include "x_harness.h"

namespace {

skin::TSeSkinButton* g_button = nullptr;

void Look(benchmark::State& state) {
  plat::SetThemeActiveForTesting(static_cast<int>(state.range(0)));
  state.SetLabel(state.range(0) ? "themed" : "classic");
}

// Invalidate + UpdateWindow: the paint message handled at once, as the loop would handle it.
void BM_ButtonRepaintToWindow(benchmark::State& state) {
  Look(state);
  for (auto _ : state) {
    g_button->Invalidate();
    g_button->Update();
  }
}
BENCHMARK(BM_ButtonRepaintToWindow)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The composition alone, into memory: the button's part of the repaint.
void BM_ButtonCompose(benchmark::State& state) {
  Look(state);
  std::vector<uint32_t> px(static_cast<size_t>(g_button->Width()) * g_button->Height());
  vcl::TCanvas canvas(plat::Surface32{px.data(), g_button->Width(), g_button->Height(), g_button->Width()},
                      plat::Point{0, 0});
  for (auto _ : state) {
    g_button->PaintTo(canvas);
    benchmark::DoNotOptimize(px.data());
  }
}
BENCHMARK(BM_ButtonCompose)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  xh::TempDir tmp;
  xh::XServer server(1920, 1080, tmp.path() / "xvfb.log");
  setenv("DISPLAY", server.display().c_str(), 1);
  vcl::Application->Initialize();
  auto* form = new vcl::TForm(vcl::Application);
  form->BorderStyle = vcl::bsNone;
  form->SetBounds(600, 400, 546, 319);
  g_button = new skin::TSeSkinButton(form);
  g_button->SetParent(form);
  g_button->SetBounds(328, 168, 193, 25);
  g_button->SetCaption(u"\u5B89\u88C5USB\u9A71\u52A8 / Install USB Driver");
  form->Show();
  // Let the window reach the screen and its first paints happen before timing.
  xh::WaitFor([] {
    plat::MSG msg;
    while (plat::PeekMessage(&msg, plat::PM_REMOVE)) plat::DispatchMessage(&msg);
    return false;
  }, std::chrono::milliseconds(300));
  benchmark::RunSpecifiedBenchmarks();
  return vcl::RunProgram([] { return 0; });
}
