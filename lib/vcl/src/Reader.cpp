// The form-description reader: creates components by registered class name, sets properties
// through the per-class tables (each beside its class), binds events to the form's published
// handlers by name.
#include "vcl/Forms.h"
#include "vcl/Prefetch.h"
#include "platform/names.h"

namespace vcl {

const TNotifyEvent& ReadEvent(const dfm::Value& v, TReadContext& ctx) {
  if (v.kind != dfm::Value::Kind::Ident) throw EReadError("Invalid property value");
  const TNotifyEvent* h = ctx.Root ? ctx.Root->FindMethod(v.text) : nullptr;
  if (!h) throw EReadError("Method '" + v.text + "' not found");
  return *h;
}

namespace {

void SetProperties(TObject* obj, const std::string& comp_name, const std::vector<dfm::Property>& props,
                   TReadContext& ctx) {
  const TClassInfo* ci = FindClass(obj->ClassName());
  if (!ci) throw EClassNotFound(std::string("Class ") + obj->ClassName() + " not found");
  for (const dfm::Property& p : props) {
    const TPropertySetter* set = ci->FindProperty(p.name);
    if (!set) throw EReadError("Error reading " + comp_name + "." + p.name + ": Property " + p.name + " does not exist");
    try {
      (*set)(obj, p.value, ctx);
    } catch (const EReadError& e) {
      throw EReadError("Error reading " + comp_name + "." + p.name + ": " + e.Message);
    } catch (const std::bad_cast&) {
      throw EReadError("Error reading " + comp_name + "." + p.name + ": Invalid property value");
    }
  }
}

void ReadChildren(const dfm::Object& obj, TWinControl* parent, TReadContext& ctx, std::vector<TComponent*>& made) {
  for (const dfm::Object& child : obj.children) {
    const TClassInfo* ci = FindClass(child.class_name);
    if (!ci || !ci->Create) throw EClassNotFound("Class " + child.class_name + " not found");
    TComponent* c = ci->Create(ctx.Root);
    made.push_back(c);
    c->Name = child.name;
    c->Loading = true;
    if (auto* ctl = dynamic_cast<TControl*>(c)) ctl->SetParent(parent);
    if (!child.name.empty() && ctx.Root->HasField(child.name) && !ctx.Root->BindField(child.name, c))
      throw EReadError("Invalid field type for " + child.name);
    SetProperties(c, child.name, child.properties, ctx);
    auto* wc = dynamic_cast<TWinControl*>(c);
    ReadChildren(child, wc ? wc : parent, ctx, made);
  }
}

}  // namespace

void TCustomForm::ReadDescription(std::string_view text) {
  std::shared_ptr<const dfm::Object> parsed = prefetch::TakeForm(text);
  if (!parsed) parsed = std::make_shared<const dfm::Object>(dfm::ParseForm(text));
  const dfm::Object& root = *parsed;
  if (!plat::EqualsIgnoringAsciiCase(root.class_name, ClassName()))
    throw EReadError("Form description is for " + root.class_name + ", not " + ClassName());
  TReadContext ctx;
  ctx.Root = this;
  Loading = true;
  Name = root.name;
  SetProperties(this, root.name, root.properties, ctx);
  std::vector<TComponent*> made;
  ReadChildren(root, this, ctx, made);
  // The layout was made for the designed text height; a font that measures otherwise on this
  // machine scales every position and size.
  if (auto font = Font.Handle()) ScaleForTextHeight(font->Metrics().height);
  for (TComponent* c : made) c->Loading = false;
  for (TComponent* c : made) c->Loaded();
  Loading = false;
  Loaded();
  AdjustSize();
}

void TCustomForm::LoadFromText(std::string_view text) {
  ReadDescription(text);
  HandleNeeded();  // created hidden
  if (OnCreate) OnCreate(this);
}

void TCustomForm::LoadFromResource() {
  const std::string name = plat::AsciiUppercase(ClassName());
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (!FindResource(name, &data, &size)) throw EReadError("Resource " + name + " not found");
  LoadFromText(std::string_view(reinterpret_cast<const char*>(data), size));
  // Read once: the form holds everything it said now (the start-up worker is done with it too).
  DiscardResource(name);
}

}  // namespace vcl
