// Start-up work done ahead on a second thread. While the main thread opens the display and makes
// the application window, a worker starts the font library, parses the form descriptions in the
// resources (unless the main thread got to one first: it then lists the form's fonts and
// pictures for the worker as the worker would have), makes the fonts those forms ask for and
// renders the glyphs of their captions, and decodes their pictures. Each result waits in a cache until the main thread reaches the same
// step, which then takes it, waits for it while the worker is at it, or does the step itself
// when the worker has not begun it. The worker never reports a failure: it caches nothing then,
// and the main thread's own attempt fails exactly as it would without a worker.
//
// Only the main thread makes windowing calls; the worker parses, decodes and measures text (on
// Windows through gdi32 alone, with a font and a memory DC of its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "vcl/DfmParser.h"
#include "vcl/Graphic.h"

namespace vcl::prefetch {

// Starts the worker on the font library, which needs nothing of the program, at the very start;
// after that it waits for AddForms (or Finish). False when no thread could be made.
bool Begin();
// Hands the worker these form descriptions (each the bytes of a resource, which stay in place
// for the whole run), once the classes and resources are all registered.
void AddForms(const std::vector<std::string_view>& forms);
// The same for every form description in the resources: the resource named after each
// registered form class (upper case, "TFORM1").
void AddResourceForms();
// Begin and AddForms in one. False when there is nothing to do or no thread could be made.
bool Start(std::vector<std::string_view> forms);
// Lets the worker finish what it began and joins it; what the main thread has not taken is
// dropped. The message loop calls this once the main form has had its first paint (which takes
// the glyphs the worker has rendered and renders the others itself), or as soon as the worker
// has ended.
void Finish();
// The same for the error paths: the worker stops after the step it is at.
void Cancel();
// Joins the worker and keeps its results for the main thread (tests: every step is then done
// by the worker, or has failed there).
void Join();
// True while a worker thread exists (started and not yet joined).
bool Running();
// True when no worker runs or it has done its work, so that Finish does not wait.
bool Ended();

// The tree parsed from exactly this text (the same bytes in the same place), once; nullptr when
// the worker did not parse it or failed.
std::shared_ptr<const dfm::Object> TakeForm(std::string_view text);
// The picture decoded from exactly these bytes (a Picture.Data value: class name, then the image
// file), once; nullptr when the worker has none.
std::unique_ptr<TGraphic> TakePicture(const uint8_t* data, size_t size);

// Stops a worker on every way out of a scope (an exception included).
class TScope {
 public:
  TScope() = default;
  ~TScope() { Cancel(); }
  TScope(const TScope&) = delete;
  TScope& operator=(const TScope&) = delete;
};

}  // namespace vcl::prefetch
