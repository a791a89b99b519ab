// The form-description reader: classes by name, properties through the tables, events bound
// to the form's published handlers, and the errors that end a start-up.
#include <gtest/gtest.h>

#include <string>

#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

using namespace vcl;

namespace {

class TTestForm : public TForm {
 public:
  // The fields and handlers are published in the constructor, before any ReadDescription call. The
  // reader can then put each "object Label1" into the Label1 pointer and bind "OnClick =
  // Label1Click" to its lambda. The counters show which handlers actually ran.
  explicit TTestForm(TComponent* owner) : TForm(owner) {
    PublishField("Label1", &Label1);
    PublishField("Image1", &Image1);
    PublishMethod("Label1Click", [this](TObject*) { ++clicks; });
    PublishMethod("FormCreate", [this](TObject*) { ++creates; });
  }
  VCL_CLASS_NAME(TTestForm)
  TLabel* Label1 = nullptr;
  TImage* Image1 = nullptr;
  int clicks = 0;
  int creates = 0;
};

// TTestForm is registered under TForm with no factory. A description can read into this form and
// inherit TForm's properties, but cannot create it.
TRegistrar g_reg([] { RegisterClass("TTestForm", "TForm", nullptr); });

// With no font handle this falls back to 13, the height the layout was designed for.
int MeasuredTextHeight() {
  TFont f;
  auto h = f.Handle();
  return h ? h->Metrics().height : 13;
}

// A small form whose designed text height is what this machine measures, so nothing scales.
std::string Form(const std::string& body, const std::string& form_props = "") {
  // The designed TextHeight equals what this machine measures, so reading changes no sizes.
  // Form-level properties from form_props come before the child objects in body, and the single
  // "end" closes the form.
  return "object TestForm: TTestForm\n  Left = 10\n  Top = 20\n  Caption = 'Setup'\n"
         "  ClientWidth = 300\n  ClientHeight = 200\n  BorderStyle = bsNone\n  Position = poScreenCenter\n"
         "  Font.Height = -11\n  Font.Name = 'MS Sans Serif'\n  Font.Style = []\n  TextHeight = " +
         std::to_string(MeasuredTextHeight()) + "\n  OnCreate = FormCreate\n" + form_props + body + "end\n";
}

// The label sets an integer, a string, a colour identifier, two booleans and an event, one of each
// kind a property can take.
const char* kLabel =
    "  object Label1: TLabel\n    Left = 12\n    Top = 30\n    Caption = 'Copyright'\n"
    "    Font.Color = clBtnText\n    ParentFont = False\n    Transparent = True\n    OnClick = Label1Click\n  end\n";

}  // namespace

TEST(Reader, BuildsAGoodFormWithFieldsPropertiesAndEvents) {
  TTestForm form(nullptr);
  form.ReadDescription(Form(kLabel));
  EXPECT_EQ(form.BorderStyle, bsNone);
  EXPECT_EQ(form.Position, poScreenCenter);
  EXPECT_EQ(form.Caption(), u"Setup");
  EXPECT_EQ(form.ClientWidth(), 300);
  ASSERT_NE(form.Label1, nullptr);
  EXPECT_EQ(form.Label1->Name, "Label1");
  // The reader makes the form both the parent and the owner of each child it creates.
  EXPECT_EQ(form.Label1->Parent(), &form);
  EXPECT_EQ(form.Label1->Owner(), &form);
  EXPECT_EQ(form.Label1->Caption(), u"Copyright");
  EXPECT_TRUE(form.Label1->Transparent);
  EXPECT_EQ(form.Label1->Font.Color, clBtnText);
  EXPECT_EQ(form.Label1->Left(), 12);
  // AutoSize: the label takes its text's size in its font.
  EXPECT_EQ(form.Label1->Height(), MeasuredTextHeight());
  EXPECT_GT(form.Label1->Width(), 0);
  form.Label1->Click();
  EXPECT_EQ(form.clicks, 1);
  EXPECT_EQ(form.creates, 0);  // OnCreate runs once the window exists, not while reading
  // The handler is bound but not called.
  EXPECT_TRUE(static_cast<bool>(form.OnCreate));
}

// A read can stop partway through, so each case reads into a fresh form.
TEST(Reader, UnknownNamesAndBadDataRaise) {
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"unknown class", Form("  object X1: TNoSuchControl\n  end\n")},
      {"unknown property", Form("  object Label1: TLabel\n    Colour = clRed\n  end\n")},
      {"unknown form property", Form("", "  Shape = 3\n")},
      {"unknown handler", Form("  object Label1: TLabel\n    OnClick = NoSuchHandler\n  end\n")},
      {"wrong value kind", Form("  object Label1: TLabel\n    Left = 'twelve'\n  end\n")},
      {"unknown enumeration value", Form("", "  BorderStyle = bsRound\n")},
      {"field of another class", Form("  object Label1: TImage\n  end\n")},
      {"bad picture data", Form("  object Image1: TImage\n    Picture.Data = {0A544E6F537563684F626A}\n  end\n")},
      {"another form's description", "object Form1: TForm1\nend\n"},
      {"syntax", "object TestForm: TTestForm\n  Left = \n"},
  };
  // Among the cases: Label1 is published as a TLabel pointer, so a TImage cannot go into it.
  // TForm1 is not this form's class. The syntax case stops at a property with no value and never
  // reaches "end".
  for (const Case& c : cases) {
    TTestForm form(nullptr);
    EXPECT_THROW(form.ReadDescription(c.text), Exception) << c.what;
  }
}

// The form's AutoSize takes the union of its children. The image at 0,0 is 546x319 and covers the
// label's 112..323 by 280..293, so the client area is 546x319.
TEST(Reader, ScalesEveryPositionAndSizeByTheMeasuredTextHeight) {
  TTestForm form(nullptr);
  form.ReadDescription(Form(
      "  object Image1: TImage\n    Left = 0\n    Top = 0\n    Width = 546\n    Height = 319\n  end\n"
      "  object Label1: TLabel\n    Left = 112\n    Top = 280\n    AutoSize = False\n    Width = 211\n    Height = 13\n  end\n",
      "  AutoSize = True\n"));
  EXPECT_EQ(form.ClientWidth(), 546);  // AutoSize: the union of the visible controls
  EXPECT_EQ(form.ClientHeight(), 319);
  // Twice the text height, whatever this machine's font measures: every value doubles exactly
  // (the rounding of uneven ratios is ScalingFrom13To16's and MulDiv's own test).
  form.ScaleForTextHeight(2 * form.TextHeight);
  // Each value doubles: 112 becomes 224, 280 becomes 560, 211 becomes 422 and 13 becomes 26.
  EXPECT_EQ(form.Label1->Left(), 224);
  EXPECT_EQ(form.Label1->Top(), 560);
  EXPECT_EQ(form.Label1->Width(), 422);
  EXPECT_EQ(form.Label1->Height(), 26);
  EXPECT_EQ(form.Image1->Width(), 1092);
  EXPECT_EQ(form.Image1->Height(), 638);
  // The client size is checked only after AdjustSize, which takes the union again from the scaled
  // controls.
  form.AdjustSize();
  EXPECT_EQ(form.ClientWidth(), 1092);
  EXPECT_EQ(form.ClientHeight(), 638);
}

TEST(Reader, ScalingFrom13To16) {
  TTestForm form(nullptr);
  form.TextHeight = 13;
  // AutoSize is turned off before SetBounds, so the label keeps 13 as its height and does not take
  // its measured text height.
  auto* label = new TLabel(&form);
  label->AutoSize = false;
  label->SetParent(&form);
  label->SetBounds(112, 280, 211, 13);
  form.ScaleForTextHeight(16);
  EXPECT_EQ(label->Left(), 138);
  EXPECT_EQ(label->Top(), 345);
  EXPECT_EQ(label->Width(), 260);
  EXPECT_EQ(label->Height(), 16);
  // TextHeight becomes the new height, so the second call scales by 16/16.
  EXPECT_EQ(form.TextHeight, 16);
  form.ScaleForTextHeight(16);  // the same height again changes nothing
  EXPECT_EQ(label->Left(), 138);
}

// Property names match in any letter case, sub-properties are found by dotted names, and each
// class also finds its ancestors' properties. TabOrder is found on TWinControl but not on
// TGraphicControl or TLabel.
TEST(Registry, EachClassHasItsOwnTableAndItsAncestorsInAnyLetterCase) {
  struct Case {
    const char* class_name;
    const char* property;
    bool found;
  };
  const Case cases[] = {
      {"TLabel", "Transparent", true},   {"TLabel", "font.color", true},  {"TLabel", "LEFT", true},
      {"TLabel", "Tag", true},           {"TLabel", "Picture.Data", false}, {"TLabel", "TabOrder", false},
      {"TImage", "Picture.Data", true},  {"TImage", "AutoSize", true},      {"TImage", "OnClick", true},
      {"TImage", "BorderStyle", false},  {"TForm", "BorderStyle", true},    {"TForm", "OnCreate", true},
      {"TForm", "TabStop", true},        {"TForm", "Caption", true},        {"TForm", "Picture.Data", false},
      {"TTestForm", "Icon.Data", true},  {"TWinControl", "TabOrder", true}, {"TGraphicControl", "TabOrder", false},
      {"TComponent", "Tag", true},       {"TComponent", "Left", false},
  };
  for (const Case& c : cases) {
    const TClassInfo* ci = FindClass(c.class_name);
    ASSERT_NE(ci, nullptr) << c.class_name;
    EXPECT_EQ(ci->FindProperty(c.property) != nullptr, c.found) << c.class_name << "." << c.property;
  }
  // Only the classes a description may create have a factory.
  EXPECT_TRUE(FindClass("TLabel")->Create);
  EXPECT_TRUE(FindClass("TImage")->Create);
  EXPECT_FALSE(FindClass("TControl")->Create);
  EXPECT_FALSE(FindClass("TForm")->Create);
}

// A class may be registered before its parent. TLateChild then finds Late from TLateParent and
// Left from TControl.
TEST(Registry, AParentMayComeLaterAndAMissingOneDropsTheClassAndWhatDerivesFromIt) {
  RegisterClass("TLateChild", "TLateParent", nullptr);
  RegisterClass("TLateParent", "TControl", nullptr).Property("Late", IgnoredProp());
  const TClassInfo* child = FindClass("TLateChild");
  ASSERT_NE(child, nullptr);
  EXPECT_NE(child->FindProperty("Late"), nullptr);
  EXPECT_NE(child->FindProperty("Left"), nullptr);

  // TOrphan's parent does not exist, TOrphanChild depends on TOrphan, and TSelfMade names itself
  // as its parent.
  RegisterClass("TOrphanChild", "TOrphan", nullptr);
  RegisterClass("TOrphan", "TNoSuchClass", nullptr);
  RegisterClass("TSelfMade", "TSelfMade", nullptr);
  // Each look-up reports one class whose parent is missing, until none is left.
  int errors = 0;
  // The loop stops once a look-up succeeds. The errors <= 3 bound ends it after a fourth throw, so
  // a registry that never recovers fails the count check instead of looping forever.
  for (bool done = false; !done && errors <= 3;) {
    try {
      // Any look-up raises while a broken class remains, even one for an unrelated class.
      FindClass("TLabel");
      done = true;
    } catch (const EClassNotFound&) {
      ++errors;
    }
  }
  EXPECT_EQ(errors, 3);
  // TOrphanChild is dropped as well, though its own parent was registered.
  for (const char* gone : {"TOrphan", "TOrphanChild", "TSelfMade"}) EXPECT_EQ(FindClass(gone), nullptr) << gone;
  EXPECT_NE(FindClass("TLabel"), nullptr) << "the others stay registered";
  EXPECT_NE(FindClass("TLateChild"), nullptr);
}
