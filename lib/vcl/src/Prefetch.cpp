// The start-up worker and its caches (see Prefetch.h).
//
// Every cached step is a slot with a lock of its own. The worker holds a slot's lock for as long
// as it works on the step, so the main thread, taking the slot's lock, either finds the step
// done, waits for the worker to end it, or finds it not begun and claims it (the worker then
// skips it). Neither thread ever waits for the other while holding a lock the other needs: the
// worker takes the list's lock only inside a slot's, the main thread never the other way round.
#include "vcl/Prefetch.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "platform/names.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "vcl/Classes.h"
#include "vcl/Forms.h"
#include "vcl/Graphics.h"
#include "vcl/SysUtils.h"

namespace vcl::prefetch {

namespace {

enum class State { kPending, kDone, kFailed, kTaken };

struct FormSlot {
  plat::Lock lock;
  std::string_view text;
  State state = State::kPending;
  std::shared_ptr<const dfm::Object> tree;
};

struct PictureSlot {
  plat::Lock lock;
  std::atomic<bool> taken{false};  // once taken, a second picture of the same bytes finds the next slot
  std::shared_ptr<const dfm::Object> owner;  // keeps the bytes below alive
  const uint8_t* data = nullptr;
  size_t size = 0;
  State state = State::kPending;
  std::unique_ptr<TGraphic> graphic;
};

// A font a form's controls draw with, and the captions drawn with it.
struct FontJob {
  plat::FontRequest request;
  std::vector<std::u16string> texts;
  size_t measured_first = 0;  // how many of the texts are measured while the form is read
};

struct Worker {
  plat::Lock lock;  // guards the lists below
  std::vector<std::shared_ptr<FormSlot>> forms;
  std::vector<std::shared_ptr<PictureSlot>> pictures;
  std::vector<FontJob> fonts;
  std::atomic<bool> cancel{false};
  std::atomic<bool> ended{false};  // the work has returned: joining does not wait
  // Held by the main thread from Begin until the forms are handed over: the worker, once the
  // font library has started, waits here for them.
  plat::Lock gate;
  bool gate_held = false;  // the main thread's alone
  plat::WorkerThread thread;
};

Worker& TheWorker() {
  static Worker& worker = *new Worker;  // never destroyed: a thread may use it until joined
  return worker;
}

// ---- what a form asks for -----------------------------------------------------------------

// TFont's defaults and the form description's Font.* properties, as the reader applies them.
struct FontSettings {
  std::string name = TFont().Name;
  int height = TFont().Height;
  bool bold = false;
  bool italic = false;

  // True when the property was a font setting (which also ends ParentFont).
  bool Apply(const dfm::Property& p) {
    const dfm::Value& v = p.value;
    using Kind = dfm::Value::Kind;
    if (plat::EqualsIgnoringAsciiCase(p.name, "Font.Name")) {
      if (v.kind == Kind::String) name = v.text;
    } else if (plat::EqualsIgnoringAsciiCase(p.name, "Font.Height")) {
      if (v.kind == Kind::Integer) height = static_cast<int>(v.integer);
    } else if (plat::EqualsIgnoringAsciiCase(p.name, "Font.Size")) {
      if (v.kind == Kind::Integer) height = -MulDiv(static_cast<int>(v.integer), 96, 72);
    } else if (plat::EqualsIgnoringAsciiCase(p.name, "Font.Style")) {
      if (v.kind == Kind::Set) {
        bold = std::find(v.set.begin(), v.set.end(), "fsBold") != v.set.end();
        italic = std::find(v.set.begin(), v.set.end(), "fsItalic") != v.set.end();
      }
    } else {
      return p.name.size() > 5 && plat::EqualsIgnoringAsciiCase(std::string_view(p.name).substr(0, 5), "Font.");
    }
    return true;
  }

  plat::FontRequest Request() const {
    plat::FontRequest r;
    r.name = name;
    r.height = height;
    r.bold = bold;
    r.italic = italic;
    return r;
  }
};

// `first`: a caption the form measures while it is read (a label sizes itself to its text), ahead
// of those drawn only at the first paint.
void AddText(std::vector<FontJob>& jobs, const FontSettings& font, std::u16string text, bool first = false) {
  const plat::FontRequest r = font.Request();
  auto it = std::find_if(jobs.begin(), jobs.end(), [&](const FontJob& j) {
    return j.request.name == r.name && j.request.height == r.height && j.request.bold == r.bold &&
           j.request.italic == r.italic;
  });
  if (it == jobs.end()) it = jobs.insert(jobs.end(), FontJob{r, {}});
  if (text.empty()) return;
  if (first) {
    it->texts.insert(it->texts.begin() + static_cast<std::ptrdiff_t>(it->measured_first++), std::move(text));
  } else {
    it->texts.push_back(std::move(text));
  }
}

// The fonts of an object's children and the captions they show; the form's own caption is the
// window's title, which the form does not draw.
void CollectChildren(const dfm::Object& parent, const FontSettings& parent_font, std::vector<FontJob>& jobs) {
  for (const dfm::Object& child : parent.children) {
    FontSettings own = parent_font;
    bool parent_font_used = true;
    bool visible = true;
    const dfm::Value* caption = nullptr;
    for (const dfm::Property& p : child.properties) {
      if (own.Apply(p)) {
        parent_font_used = false;
      } else if (plat::EqualsIgnoringAsciiCase(p.name, "ParentFont") && p.value.kind == dfm::Value::Kind::Ident) {
        parent_font_used = p.value.IsIdent("True");
      } else if (plat::EqualsIgnoringAsciiCase(p.name, "Visible") && p.value.kind == dfm::Value::Kind::Ident) {
        visible = !p.value.IsIdent("False");
      } else if (plat::EqualsIgnoringAsciiCase(p.name, "Caption") && p.value.kind == dfm::Value::Kind::String) {
        caption = &p.value;
      }
    }
    const FontSettings& font = parent_font_used ? parent_font : own;
    // A hidden control draws nothing: its glyphs wait until it shows.
    if (visible) {
      AddText(jobs, font, caption ? plat::Utf8ToUtf16(caption->text) : std::u16string(),
              plat::EqualsIgnoringAsciiCase(child.class_name, "TLabel"));
    }
    CollectChildren(child, font, jobs);
  }
}

void CollectPictures(const std::shared_ptr<const dfm::Object>& tree, const dfm::Object& obj,
                     std::vector<std::shared_ptr<PictureSlot>>& out) {
  for (const dfm::Property& p : obj.properties) {
    if (p.value.kind != dfm::Value::Kind::Binary || p.value.bytes.empty()) continue;
    if (!plat::EqualsIgnoringAsciiCase(p.name, "Picture.Data")) continue;
    auto slot = std::make_shared<PictureSlot>();
    slot->owner = tree;
    slot->data = p.value.bytes.data();
    slot->size = p.value.bytes.size();
    out.push_back(std::move(slot));
  }
  for (const dfm::Object& child : obj.children) CollectPictures(tree, child, out);
}

// ---- the worker's steps -------------------------------------------------------------------

// The form's tree, with its pictures and fonts listed for the worker; under the slot's lock,
// by whichever thread gets to the form first.
void ParseFormLocked(Worker& w, FormSlot& slot) {
  if (slot.state != State::kPending) return;
  try {
    auto tree = std::make_shared<const dfm::Object>(dfm::ParseForm(slot.text));
    std::vector<std::shared_ptr<PictureSlot>> pictures;
    CollectPictures(tree, *tree, pictures);
    std::vector<FontJob> fonts;
    FontSettings form_font;
    for (const dfm::Property& p : tree->properties) form_font.Apply(p);
    AddText(fonts, form_font, {});  // the form's own font first: the layout measures it
    CollectChildren(*tree, form_font, fonts);
    {
      // Listed before the form is handed over, so the main thread finds its pictures.
      std::lock_guard list(w.lock);
      w.pictures.insert(w.pictures.end(), pictures.begin(), pictures.end());
      for (FontJob& f : fonts) w.fonts.push_back(std::move(f));
    }
    slot.tree = std::move(tree);
    slot.state = State::kDone;
  } catch (...) {
    slot.state = State::kFailed;  // the main thread parses again and reports it
  }
}

void ParseForm(Worker& w, FormSlot& slot) {
  std::lock_guard hold(slot.lock);
  ParseFormLocked(w, slot);
}

// Fonts need no lock of ours: the font registry makes each font once, whichever thread asks
// first, and the other waits for it; preparing a caption finds its faces and renders and keeps
// its glyphs, holding the font's lock one character at a time.
void WarmFont(const FontJob& job) {
  try {
    std::shared_ptr<plat::Font> font = plat::Font::Create(job.request);
    if (!font) return;
    for (const std::u16string& text : job.texts) font->Prepare(text);
  } catch (...) {
  }
}

void DecodePicture(PictureSlot& slot) {
  std::lock_guard hold(slot.lock);
  if (slot.state != State::kPending) return;
  try {
    slot.graphic = DecodePictureData(slot.data, slot.size);
    slot.state = State::kDone;
  } catch (...) {
    slot.state = State::kFailed;
  }
}

template <class T>
std::vector<T> Snapshot(Worker& w, const std::vector<T>& list) {
  std::lock_guard hold(w.lock);
  return list;
}

// The font library first: starting fontconfig is the longest step and needs nothing of the
// forms, which the main thread hands over meanwhile (it parses a form itself when it gets there
// first, and lists its fonts for the worker). Fonts before pictures: the main thread decodes a
// picture itself when it gets there first.
void WorkSteps(Worker& w) {
  if (w.cancel) return;
  plat::Font::StartLibrary();
  { std::lock_guard forms_given(w.gate); }
  for (const std::shared_ptr<FormSlot>& slot : Snapshot(w, w.forms)) {
    if (w.cancel) return;
    ParseForm(w, *slot);
  }
  {
    // The main thread got to every form first: the font library still starts here, with the
    // font a form has when it names none.
    std::lock_guard hold(w.lock);
    if (w.fonts.empty()) AddText(w.fonts, FontSettings(), {});
  }
  for (size_t i = 0;; ++i) {
    FontJob job;
    {
      std::lock_guard hold(w.lock);
      if (i >= w.fonts.size()) break;
      job = w.fonts[i];
    }
    if (w.cancel) return;
    WarmFont(job);
  }
  for (const std::shared_ptr<PictureSlot>& slot : Snapshot(w, w.pictures)) {
    if (w.cancel) return;
    DecodePicture(*slot);
  }
}

void Work(Worker& w) {
  WorkSteps(w);
  w.ended = true;
}

void Drop(Worker& w) {
  std::lock_guard hold(w.lock);
  w.forms.clear();
  w.pictures.clear();
  w.fonts.clear();
}

template <class Slot, class Match>
std::shared_ptr<Slot> Find(Worker& w, const std::vector<std::shared_ptr<Slot>>& list, Match match) {
  std::lock_guard hold(w.lock);
  for (const std::shared_ptr<Slot>& s : list)
    if (match(*s)) return s;
  return nullptr;
}

// Lets the worker on to the forms (the main thread's call).
void OpenGate(Worker& w) {
  if (!w.gate_held) return;
  w.gate_held = false;
  w.gate.unlock();
}

}  // namespace

bool Begin() {
  Worker& w = TheWorker();
  if (w.thread.Joinable()) return false;
  Drop(w);
  w.cancel = false;
  w.ended = false;
  w.gate.lock();
  w.gate_held = true;
  if (w.thread.Start([&w] { Work(w); })) return true;
  OpenGate(w);
  return false;
}

void AddForms(const std::vector<std::string_view>& forms) {
  Worker& w = TheWorker();
  {
    std::lock_guard hold(w.lock);
    for (std::string_view text : forms) {
      auto slot = std::make_shared<FormSlot>();
      slot->text = text;
      w.forms.push_back(std::move(slot));
    }
  }
  OpenGate(w);
}

bool Start(std::vector<std::string_view> forms) {
  if (forms.empty() || !Begin()) return false;
  AddForms(forms);
  return true;
}

void AddResourceForms() {
  std::vector<std::string_view> forms;
  for (const std::string& name : DerivedClassNames("TCustomForm")) {
    std::string resource = name;
    for (char& c : resource) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (FindResource(resource, &data, &size) && size > 0)
      forms.emplace_back(reinterpret_cast<const char*>(data), size);
  }
  AddForms(forms);
}

void Join() {
  Worker& w = TheWorker();
  OpenGate(w);
  w.thread.Join();
}

void Finish() {
  Worker& w = TheWorker();
  OpenGate(w);  // no forms come now
  w.thread.Join();
  Drop(w);
}

void Cancel() {
  Worker& w = TheWorker();
  w.cancel = true;
  Finish();
}

bool Running() { return TheWorker().thread.Joinable(); }

bool Ended() {
  Worker& w = TheWorker();
  return !w.thread.Joinable() || w.ended;
}

std::shared_ptr<const dfm::Object> TakeForm(std::string_view text) {
  Worker& w = TheWorker();
  const std::shared_ptr<FormSlot> slot = Find(w, w.forms, [&](const FormSlot& s) {
    return s.text.data() == text.data() && s.text.size() == text.size();
  });
  if (!slot) return nullptr;
  std::lock_guard hold(slot->lock);  // waits while the worker parses it
  ParseFormLocked(w, *slot);        // not begun: the main thread's now, its fonts the worker's
  const State was = slot->state;
  slot->state = State::kTaken;
  return was == State::kDone ? std::move(slot->tree) : nullptr;
}

std::unique_ptr<TGraphic> TakePicture(const uint8_t* data, size_t size) {
  Worker& w = TheWorker();
  const std::shared_ptr<PictureSlot> slot = Find(w, w.pictures, [&](const PictureSlot& s) {
    return !s.taken && s.size == size && (s.data == data || std::memcmp(s.data, data, size) == 0);
  });
  if (!slot) return nullptr;
  slot->taken = true;
  std::lock_guard hold(slot->lock);
  const State was = slot->state;
  slot->state = State::kTaken;
  // The form's tree is the reader's alone again: it goes once the form is read, not when the
  // worker is joined after the first paint.
  slot->owner.reset();
  slot->data = nullptr;
  return was == State::kDone ? std::move(slot->graphic) : nullptr;
}

}  // namespace vcl::prefetch
