// Components, the class registry with its property tables, and embedded resources.
#include "vcl/Classes.h"

#include <algorithm>
#include <list>

#include "platform/platform.h"
#include "platform/names.h"

namespace vcl {

TComponent::TComponent(TComponent* AOwner) : owner_(AOwner) {
  if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  DestroyComponents();
  if (owner_) {
    auto& list = owner_->components_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* last = components_.back();
    components_.pop_back();
    last->owner_ = nullptr;
    delete last;
  }
}

namespace {

void RegisterComponentClass() { RegisterClass("TComponent", "", nullptr).Property("Tag", IgnoredProp()); }
TRegistrar g_registrar(&RegisterComponentClass);

}  // namespace

TComponent* TComponent::FindComponent(std::string_view name) const {
  for (TComponent* c : components_)
    if (plat::EqualsIgnoringAsciiCase(c->Name, name)) return c;
  return nullptr;
}

bool CaseLess::operator()(const std::string& a, const std::string& b) const {
  return plat::LessIgnoringAsciiCase(a, b);
}

namespace {

std::map<std::string, std::unique_ptr<TClassInfo>, CaseLess>& Registry() {
  static std::map<std::string, std::unique_ptr<TClassInfo>, CaseLess> r;
  return r;
}

std::vector<void (*)()>& Registrars() {
  static std::vector<void (*)()> r;
  return r;
}

// Classes registered since their parents were last looked for.
std::vector<TClassInfo*>& Unlinked() {
  static std::vector<TClassInfo*> r;
  return r;
}

bool DerivesFrom(const TClassInfo* c, const TClassInfo* ancestor) {
  for (; c; c = c->Parent)
    if (c == ancestor) return true;
  return false;
}

// A class whose parent is missing, or that would derive from itself, is not registered: it goes
// with the classes already linked below it, and the error names the parent. A class still
// waiting for it fails in turn, at a later look-up.
void LinkParents() {
  auto& unlinked = Unlinked();
  while (!unlinked.empty()) {
    TClassInfo* c = unlinked.back();
    unlinked.pop_back();
    auto p = Registry().find(c->ParentName);
    if (p != Registry().end() && !DerivesFrom(p->second.get(), c)) {
      c->Parent = p->second.get();
      continue;
    }
    const std::string parent = c->ParentName;
    std::vector<std::string> gone;
    for (const auto& [name, info] : Registry())
      if (DerivesFrom(info.get(), c)) gone.push_back(name);
    for (const std::string& name : gone) Registry().erase(name);
    throw EClassNotFound("Class " + parent + " not found");
  }
}

struct Resource {
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::list<std::string> owned;  // every copy ever given, the last one in use
};

std::map<std::string, Resource, CaseLess>& Resources() {
  static std::map<std::string, Resource, CaseLess> r;
  return r;
}

}  // namespace

const TPropertySetter* TClassInfo::FindProperty(const std::string& name) const {
  for (const TClassInfo* c = this; c; c = c->Parent) {
    auto it = c->Properties.find(name);
    if (it != c->Properties.end()) return &it->second;
  }
  return nullptr;
}

TClassInfo& RegisterClass(const std::string& name, const std::string& parent, TComponentFactory factory) {
  auto& reg = Registry();
  auto it = reg.find(name);
  if (it != reg.end()) {
    if (factory) it->second->Create = std::move(factory);
    return *it->second;
  }
  auto info = std::make_unique<TClassInfo>();
  info->Name = name;
  info->ParentName = parent;
  info->Create = std::move(factory);
  TClassInfo& ref = *info;
  reg.emplace(name, std::move(info));
  if (!parent.empty()) Unlinked().push_back(&ref);
  return ref;
}

const TClassInfo* FindClass(std::string_view name) {
  RunRegistrars();
  auto it = Registry().find(std::string(name));
  return it == Registry().end() ? nullptr : it->second.get();
}

std::vector<std::string> DerivedClassNames(std::string_view base) {
  RunRegistrars();
  std::vector<std::string> names;
  for (const auto& [name, info] : Registry()) {
    for (const TClassInfo* c = info->Parent; c; c = c->Parent) {
      if (plat::EqualsIgnoringAsciiCase(c->Name, base)) {
        names.push_back(name);
        break;
      }
    }
  }
  return names;
}

TRegistrar::TRegistrar(void (*fn)()) { Registrars().push_back(fn); }

void RunRegistrars() {
  // A registration that looks a class up (or registers a picture format) comes back here.
  static bool running = false;
  static size_t done = 0;
  // Once everything has run this only reads, so the start-up worker may look classes up while
  // the main thread does: the program runs the registrars before it hands the worker the forms.
  if (done == Registrars().size() && Unlinked().empty()) return;
  if (running) return;
  running = true;
  struct Done {
    ~Done() { running = false; }
  } done_running;
  while (done < Registrars().size()) Registrars()[done++]();
  LinkParents();
}

std::int64_t ReadInt(const dfm::Value& v, const std::string& prop) {
  if (v.kind != dfm::Value::Kind::Integer) throw EReadError("Invalid property value" + (prop.empty() ? "" : " of " + prop));
  return v.integer;
}

bool ReadBool(const dfm::Value& v, const std::string& prop) {
  if (v.kind == dfm::Value::Kind::Ident) {
    if (v.IsIdent("True")) return true;
    if (v.IsIdent("False")) return false;
  }
  throw EReadError("Invalid property value" + (prop.empty() ? "" : " of " + prop));
}

std::string ReadString(const dfm::Value& v, const std::string& prop) {
  if (v.kind != dfm::Value::Kind::String) throw EReadError("Invalid property value" + (prop.empty() ? "" : " of " + prop));
  return v.text;
}

const std::vector<uint8_t>& ReadBinary(const dfm::Value& v, const std::string& prop) {
  if (v.kind != dfm::Value::Kind::Binary) throw EReadError("Invalid property value" + (prop.empty() ? "" : " of " + prop));
  return v.bytes;
}

TPropertySetter IgnoredProp() {
  return [](TObject*, const dfm::Value&, TReadContext&) {};
}

void RegisterResource(const std::string& name, const uint8_t* begin, const uint8_t* end) {
  Resource& r = Resources()[name];
  r.data = begin;
  r.size = static_cast<size_t>(end - begin);
}

bool FindResource(const std::string& name, const uint8_t** data, size_t* size) {
  auto it = Resources().find(name);
  if (it == Resources().end()) return plat::FindModuleResource(name, data, size);  // the program file's own
  *data = it->second.data;
  *size = it->second.size;
  return true;
}

void DiscardResource(const std::string& name) {
  auto it = Resources().find(name);
  if (it != Resources().end()) {
    if (it->second.owned.empty()) plat::DiscardProgramData(it->second.data, it->second.size);
    return;
  }
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (plat::FindModuleResource(name, &data, &size)) plat::DiscardProgramData(data, size);
}

void ReplaceResource(const std::string& name, std::string bytes) {
  Resource& r = Resources()[name];
  const std::string& copy = r.owned.emplace_back(std::move(bytes));
  r.data = reinterpret_cast<const uint8_t*>(copy.data());
  r.size = copy.size();
}

}  // namespace vcl
