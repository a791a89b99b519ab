// The accessible tree: the application's shown forms as frames, each with its visible controls
// that have a role, described afresh for every question the platform asks on behalf of an
// assistive technology.
#include "vcl/Forms.h"

namespace vcl {
namespace {

class TAccessibleTree : public plat::AccessibleTree {
 public:
  std::string ApplicationName() override { return Application ? Application->GetTitle() : std::string(); }

  std::vector<plat::AccessibleId> TopLevels() override {
    std::vector<plat::AccessibleId> ids;
    if (!Application) return ids;
    for (int i = 0; i < Application->ComponentCount(); ++i)
      if (auto* f = dynamic_cast<TCustomForm*>(Application->Components(i)); f && f->InAccessibleTree())
        ids.push_back(f->AccessibleId());
    return ids;
  }

  bool Describe(plat::AccessibleId id, plat::AccessibleNode* node) override {
    TControl* c = TControl::FindByAccessibleId(id);
    plat::AccessibleRole role;
    if (!c || !c->GetAccessibleRole(&role)) return false;
    *node = plat::AccessibleNode{};
    node->id = id;
    node->role = role;
    node->name = c->AccessibleName();
    node->states = c->AccessibleStates();
    node->default_action = c->AccessibleAction();
    for (TWinControl* p = c->Parent(); p; p = p->Parent()) {
      plat::AccessibleRole parent_role;
      if (p->GetAccessibleRole(&parent_role)) {
        node->parent = p->AccessibleId();
        break;
      }
    }
    if (auto* w = dynamic_cast<TWinControl*>(c)) {
      node->window = w->HandleIfAllocated();
      node->rect = plat::Rect{0, 0, w->ClientWidth(), w->ClientHeight()};
      if (node->window) plat::GetClientRect(node->window, &node->rect);
      // The children in the order the form holds them: hidden ones and those without a role
      // (the artwork) are not in the tree.
      for (int i = 0; i < w->ControlCount(); ++i) {
        TControl* child = w->Controls(i);
        plat::AccessibleRole child_role;
        if (child->Visible() && child->GetAccessibleRole(&child_role)) node->children.push_back(child->AccessibleId());
      }
    } else if (c->Parent()) {
      node->window = c->Parent()->HandleIfAllocated();
      node->rect = c->BoundsRect();
    }
    return true;
  }

  bool RequestDefaultAction(plat::AccessibleId id) override {
    // Done by the message loop after the answer has gone, inside the loop's exception guard,
    // the way a click arrives.
    auto* w = dynamic_cast<TWinControl*>(TControl::FindByAccessibleId(id));
    if (!w || !w->InAccessibleTree() || w->AccessibleAction().empty() || !w->HandleAllocated()) return false;
    return plat::PostMessage(w->HandleIfAllocated(), CM_ACCESSIBLEACTION, 0, 0) != 0;
  }

  bool RequestFocus(plat::AccessibleId id) override {
    auto* w = dynamic_cast<TWinControl*>(TControl::FindByAccessibleId(id));
    if (!w || !w->InAccessibleTree() || !w->CanFocus() || !w->HandleAllocated()) return false;
    w->SetFocus();
    return true;
  }
};

}  // namespace

plat::AccessibleTree& ApplicationAccessibleTree() {
  static TAccessibleTree tree;
  return tree;
}

}  // namespace vcl
