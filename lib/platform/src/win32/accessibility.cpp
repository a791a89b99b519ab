// Win32 backend: the program's accessible tree for Microsoft Active Accessibility. A screen
// reader asks each window with WM_GETOBJECT; the frame's and each push button's client object
// is answered with an IAccessible over the tree (the copyright label is a simple element of the
// frame). oleacc and oleaut32, which every Windows has, are loaded on the first question, so a
// session without an assistive technology loads neither. Focus, show and hide events come from
// the system itself, as for any window; name and state changes are told with NotifyWinEvent.
#include "win32_api.h"

#include <ole2.h>
#include <oleacc.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "win32_backend.h"

namespace plat {
namespace win32 {
namespace {

AccessibleTree* g_tree = nullptr;
bool g_asked = false;  // an assistive technology has asked for an object

// The GUIDs, here rather than from a library: the program links nothing of oleacc.
constexpr ::GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr ::GUID kIidDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr ::GUID kIidAccessible = {0x618736E0, 0x3C3D, 0x11CF, {0x81, 0x0C, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// oleacc and oleaut32, loaded once.
struct Ole {
  ::HRESULT(WINAPI* co_initialize)(void*) = nullptr;
  ::LRESULT(WINAPI* lresult_from_object)(REFIID, ::WPARAM, ::LPUNKNOWN) = nullptr;
  ::HRESULT(WINAPI* accessible_object_from_window)(::HWND, ::DWORD, REFIID, void**) = nullptr;
  ::BSTR(WINAPI* sys_alloc_string)(const ::OLECHAR*) = nullptr;
  bool ok = false;
};
const Ole& LoadOle() {
  static const Ole ole = [] {
    Ole o;
    ::HMODULE acc = ::LoadLibraryW(L"oleacc.dll");
    ::HMODULE aut = ::LoadLibraryW(L"oleaut32.dll");
    ::HMODULE com = ::LoadLibraryW(L"ole32.dll");
    if (!acc || !aut || !com) return o;
    // The objects are handed out through COM's marshalling, from this (the window's) thread.
    o.co_initialize =
        reinterpret_cast<decltype(o.co_initialize)>(reinterpret_cast<void*>(::GetProcAddress(com, "CoInitialize")));
    if (o.co_initialize) o.co_initialize(nullptr);
    o.lresult_from_object = reinterpret_cast<decltype(o.lresult_from_object)>(
        reinterpret_cast<void*>(::GetProcAddress(acc, "LresultFromObject")));
    o.accessible_object_from_window = reinterpret_cast<decltype(o.accessible_object_from_window)>(
        reinterpret_cast<void*>(::GetProcAddress(acc, "AccessibleObjectFromWindow")));
    o.sys_alloc_string =
        reinterpret_cast<decltype(o.sys_alloc_string)>(reinterpret_cast<void*>(::GetProcAddress(aut, "SysAllocString")));
    o.ok = o.lresult_from_object && o.accessible_object_from_window && o.sys_alloc_string;
    return o;
  }();
  return ole;
}

bool SameGuid(REFIID a, const ::GUID& b) { return std::memcmp(&a, &b, sizeof b) == 0; }

::BSTR Bstr(const std::string& utf8) {
  const std::u16string w = Utf8ToUtf16(utf8);
  return LoadOle().sys_alloc_string(reinterpret_cast<const ::OLECHAR*>(w.c_str()));
}

// The node that a window stands for: the first in the tree whose own window it is (a frame
// comes before the windowless controls that share its window).
AccessibleId NodeOfWindow(::HWND hwnd) {
  if (!g_tree) return 0;
  std::vector<AccessibleId> pending = g_tree->TopLevels();
  for (size_t i = 0; i < pending.size(); ++i) {
    AccessibleNode n;
    if (!g_tree->Describe(pending[i], &n)) continue;
    if (Native(n.window) == hwnd && n.role != AccessibleRole::kLabel) return n.id;
    pending.insert(pending.end(), n.children.begin(), n.children.end());
  }
  return 0;
}

::LONG Role(AccessibleRole r) {
  switch (r) {
    case AccessibleRole::kFrame: return ROLE_SYSTEM_CLIENT;
    case AccessibleRole::kLabel: return ROLE_SYSTEM_STATICTEXT;
    case AccessibleRole::kPushButton: return ROLE_SYSTEM_PUSHBUTTON;
  }
  return ROLE_SYSTEM_CLIENT;
}

::LONG States(uint32_t s) {
  ::LONG v = 0;
  if (s & ACC_FOCUSABLE) v |= STATE_SYSTEM_FOCUSABLE;
  if (s & ACC_FOCUSED) v |= STATE_SYSTEM_FOCUSED;
  if (!(s & ACC_ENABLED)) v |= STATE_SYSTEM_UNAVAILABLE;
  if (!(s & ACC_VISIBLE)) v |= STATE_SYSTEM_INVISIBLE;
  if ((s & ACC_VISIBLE) && !(s & ACC_SHOWING)) v |= STATE_SYSTEM_OFFSCREEN;
  if (s & ACC_DEFAULT) v |= STATE_SYSTEM_DEFAULT;
  return v;
}

// One node's IAccessible. Its windowless children (the label) are simple elements: child ids
// 1..n name this node's children in order, and a windowed child is an object of its own.
// A COM interface has no destructor: the object deletes itself on its last Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class AccessibleObject final : public ::IAccessible {
 public:
  explicit AccessibleObject(AccessibleId id) : id_(id) {}

  // IUnknown
  ::HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (SameGuid(riid, kIidUnknown) || SameGuid(riid, kIidDispatch) || SameGuid(riid, kIidAccessible)) {
      *out = static_cast<::IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ::ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<::ULONG>(::InterlockedIncrement(&refs_)); }
  ::ULONG STDMETHODCALLTYPE Release() override {
    const ::LONG n = ::InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<::ULONG>(n);
  }

  // IDispatch: clients of Active Accessibility call the interface directly.
  ::HRESULT STDMETHODCALLTYPE GetTypeInfoCount(::UINT* n) override {
    if (n) *n = 0;
    return S_OK;
  }
  ::HRESULT STDMETHODCALLTYPE GetTypeInfo(::UINT, ::LCID, ::ITypeInfo**) override { return E_NOTIMPL; }
  ::HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, ::LPOLESTR*, ::UINT, ::LCID, ::DISPID*) override { return E_NOTIMPL; }
  ::HRESULT STDMETHODCALLTYPE Invoke(::DISPID, REFIID, ::LCID, ::WORD, ::DISPPARAMS*, ::VARIANT*, ::EXCEPINFO*,
                                     ::UINT*) override {
    return E_NOTIMPL;
  }

  // IAccessible
  ::HRESULT STDMETHODCALLTYPE get_accParent(::IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    AccessibleNode n;
    if (!Self(&n)) return E_FAIL;
    if (n.parent) {
      *out = new AccessibleObject(n.parent);
      return S_OK;
    }
    // A top-level's parent is its window's own object, which the system makes.
    return LoadOle().accessible_object_from_window(Native(n.window), static_cast<::DWORD>(OBJID_WINDOW), kIidDispatch,
                                                   reinterpret_cast<void**>(out));
  }
  ::HRESULT STDMETHODCALLTYPE get_accChildCount(::LONG* count) override {
    if (!count) return E_POINTER;
    AccessibleNode n;
    if (!Self(&n)) return E_FAIL;
    *count = static_cast<::LONG>(n.children.size());
    return S_OK;
  }
  ::HRESULT STDMETHODCALLTYPE get_accChild(::VARIANT child, ::IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    AccessibleNode n;
    if (!Target(child, &n)) return E_INVALIDARG;
    if (n.id == id_) return E_INVALIDARG;
    if (n.role == AccessibleRole::kLabel) return S_FALSE;  // a simple element of this object
    *out = new AccessibleObject(n.id);
    return S_OK;
  }
  ::HRESULT STDMETHODCALLTYPE get_accName(::VARIANT child, ::BSTR* out) override {
    return Text(child, out, [](const AccessibleNode& n) { return n.name; });
  }
  ::HRESULT STDMETHODCALLTYPE get_accValue(::VARIANT, ::BSTR* out) override { return Nothing(out); }
  ::HRESULT STDMETHODCALLTYPE get_accDescription(::VARIANT child, ::BSTR* out) override {
    return Text(child, out, [](const AccessibleNode& n) { return n.description; });
  }
  ::HRESULT STDMETHODCALLTYPE get_accRole(::VARIANT child, ::VARIANT* out) override {
    if (!out) return E_POINTER;
    AccessibleNode n;
    if (!Target(child, &n)) return E_INVALIDARG;
    out->vt = VT_I4;
    out->lVal = Role(n.role);
    return S_OK;
  }
  ::HRESULT STDMETHODCALLTYPE get_accState(::VARIANT child, ::VARIANT* out) override {
    if (!out) return E_POINTER;
    AccessibleNode n;
    if (!Target(child, &n)) return E_INVALIDARG;
    out->vt = VT_I4;
    out->lVal = States(n.states);
    return S_OK;
  }
  ::HRESULT STDMETHODCALLTYPE get_accHelp(::VARIANT, ::BSTR* out) override { return Nothing(out); }
  ::HRESULT STDMETHODCALLTYPE get_accHelpTopic(::BSTR* file, ::VARIANT, ::LONG*) override { return Nothing(file); }
  ::HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(::VARIANT, ::BSTR* out) override { return Nothing(out); }
  ::HRESULT STDMETHODCALLTYPE get_accFocus(::VARIANT* out) override {
    if (!out) return E_POINTER;
    out->vt = VT_EMPTY;
    AccessibleNode n;
    if (!Self(&n)) return E_FAIL;
    if (n.states & ACC_FOCUSED) {
      out->vt = VT_I4;
      out->lVal = CHILDID_SELF;
      return S_OK;
    }
    for (AccessibleId c : n.children) {
      AccessibleNode cn;
      if (g_tree->Describe(c, &cn) && (cn.states & ACC_FOCUSED)) {
        out->vt = VT_DISPATCH;
        out->pdispVal = new AccessibleObject(c);
        return S_OK;
      }
    }
    return S_FALSE;
  }
  ::HRESULT STDMETHODCALLTYPE get_accSelection(::VARIANT* out) override {
    if (!out) return E_POINTER;
    out->vt = VT_EMPTY;
    return S_FALSE;
  }
  ::HRESULT STDMETHODCALLTYPE get_accDefaultAction(::VARIANT child, ::BSTR* out) override {
    return Text(child, out, [](const AccessibleNode& n) { return n.default_action; });
  }
  ::HRESULT STDMETHODCALLTYPE accSelect(::LONG flags, ::VARIANT child) override {
    AccessibleNode n;
    if (!Target(child, &n)) return E_INVALIDARG;
    if (flags == SELFLAG_TAKEFOCUS) return g_tree->RequestFocus(n.id) ? S_OK : S_FALSE;
    return DISP_E_MEMBERNOTFOUND;
  }
  ::HRESULT STDMETHODCALLTYPE accLocation(::LONG* x, ::LONG* y, ::LONG* w, ::LONG* h, ::VARIANT child) override {
    if (!x || !y || !w || !h) return E_POINTER;
    AccessibleNode n;
    if (!Target(child, &n)) return E_INVALIDARG;
    ::POINT p{n.rect.left, n.rect.top};
    if (!::ClientToScreen(Native(n.window), &p)) return E_FAIL;
    *x = p.x;
    *y = p.y;
    *w = n.rect.Width();
    *h = n.rect.Height();
    return S_OK;
  }
  ::HRESULT STDMETHODCALLTYPE accNavigate(::LONG, ::VARIANT, ::VARIANT* out) override {
    if (out) out->vt = VT_EMPTY;
    return DISP_E_MEMBERNOTFOUND;
  }
  ::HRESULT STDMETHODCALLTYPE accHitTest(::LONG x, ::LONG y, ::VARIANT* out) override {
    if (!out) return E_POINTER;
    out->vt = VT_EMPTY;
    AccessibleNode n;
    if (!Self(&n)) return E_FAIL;
    auto inside = [&](const AccessibleNode& e) {
      ::RECT r = Native(e.rect);
      ::MapWindowPoints(Native(e.window), nullptr, reinterpret_cast<::POINT*>(&r), 2);
      return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
    };
    for (size_t i = 0; i < n.children.size(); ++i) {
      AccessibleNode cn;
      if (!g_tree->Describe(n.children[i], &cn) || !inside(cn)) continue;
      if (cn.role == AccessibleRole::kLabel) {
        out->vt = VT_I4;
        out->lVal = static_cast<::LONG>(i + 1);
      } else {
        out->vt = VT_DISPATCH;
        out->pdispVal = new AccessibleObject(cn.id);
      }
      return S_OK;
    }
    if (!inside(n)) return S_FALSE;
    out->vt = VT_I4;
    out->lVal = CHILDID_SELF;
    return S_OK;
  }
  ::HRESULT STDMETHODCALLTYPE accDoDefaultAction(::VARIANT child) override {
    AccessibleNode n;
    if (!Target(child, &n)) return E_INVALIDARG;
    // Done by the program's message loop after this answer, as a click comes.
    return !n.default_action.empty() && g_tree->RequestDefaultAction(n.id) ? S_OK : DISP_E_MEMBERNOTFOUND;
  }
  ::HRESULT STDMETHODCALLTYPE put_accName(::VARIANT, ::BSTR) override { return E_NOTIMPL; }
  ::HRESULT STDMETHODCALLTYPE put_accValue(::VARIANT, ::BSTR) override { return E_NOTIMPL; }

 private:
  bool Self(AccessibleNode* n) const { return g_tree && g_tree->Describe(id_, n); }
  // The node a child id names: this one (CHILDID_SELF) or its child (1-based).
  bool Target(const ::VARIANT& child, AccessibleNode* n) const {
    if (!Self(n)) return false;
    if (child.vt != VT_I4) return false;
    if (child.lVal == CHILDID_SELF) return true;
    if (child.lVal < 1 || static_cast<size_t>(child.lVal) > n->children.size()) return false;
    return g_tree->Describe(n->children[static_cast<size_t>(child.lVal) - 1], n);
  }
  template <class F>
  ::HRESULT Text(const ::VARIANT& child, ::BSTR* out, F field) {
    if (!out) return E_POINTER;
    *out = nullptr;
    AccessibleNode n;
    if (!Target(child, &n)) return E_INVALIDARG;
    const std::string s = field(n);
    if (s.empty()) return S_FALSE;
    *out = Bstr(s);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  static ::HRESULT Nothing(::BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return S_FALSE;
  }

  ~AccessibleObject() = default;

  ::LONG refs_ = 1;
  AccessibleId id_;
};
#pragma GCC diagnostic pop

}  // namespace

bool AnswerGetObject(::HWND hwnd, ::WPARAM wparam, ::LPARAM lparam, ::LRESULT* result) {
  if (static_cast<::LONG>(lparam) != static_cast<::LONG>(OBJID_CLIENT) || !g_tree) return false;
  const AccessibleId id = NodeOfWindow(hwnd);
  if (!id || !LoadOle().ok) return false;
  g_asked = true;
  auto* object = new AccessibleObject(id);
  *result = LoadOle().lresult_from_object(kIidAccessible, wparam, object);
  object->Release();  // the result holds its own reference
  return true;
}

}  // namespace win32

using namespace win32;

void SetAccessibleTree(AccessibleTree* tree) { g_tree = tree; }

void NotifyAccessibleEvent(AccessibleId id, AccessibleEvent event) {
  // Focus, show, hide and activation are the system's own events for windows.
  if (!g_tree || !g_asked || (event != AccessibleEvent::kNameChanged && event != AccessibleEvent::kStatesChanged)) return;
  AccessibleNode n;
  if (!g_tree->Describe(id, &n) || !n.window) return;
  ::LONG child = CHILDID_SELF;
  if (n.role == AccessibleRole::kLabel) {
    AccessibleNode parent;
    if (!g_tree->Describe(n.parent, &parent)) return;
    const auto it = std::find(parent.children.begin(), parent.children.end(), id);
    if (it == parent.children.end()) return;
    child = static_cast<::LONG>(it - parent.children.begin()) + 1;
  }
  ::NotifyWinEvent(event == AccessibleEvent::kNameChanged ? EVENT_OBJECT_NAMECHANGE : EVENT_OBJECT_STATECHANGE,
                   Native(n.window), OBJID_CLIENT, child);
}

bool AccessibilityActive() { return g_asked; }

}  // namespace plat
