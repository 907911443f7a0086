// Playing the person at a dialog; see person.h.
#include "person.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace
{
// Texts up to this many characters are typed one at a time; longer ones are put in
// whole (typing 10,000 characters takes half a minute and ends in the same state).
const std::size_t kTypedCharsMax = 64;

// Accepts at most nine digits, so the atoi in FindControl stays within an int (999999999 is below
// 2147483647). A sign, a blank or a tenth digit makes the key a label instead of a window ID.
bool IsNumber(const std::string &text)
{
   return !text.empty() && text.size() < 10 &&
          std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Length of the valid UTF-8 sequence at `at`, or 0 when the byte there starts none.
std::size_t Utf8Length(const std::string &s, std::size_t at)
{
   // Where char is signed, bytes from 0x80 up would be negative and the shifts and comparisons
   // below would go wrong, hence the cast.
   const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
   const unsigned char c = byte(at);
   // The high bits of the lead byte give the length: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3,
   // 0xF0 gives 4. A continuation byte such as 0x80 cannot start a sequence and gives 0.
   std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
   // A sequence cut off by the end of the string is refused here, so the loop below never reads
   // past it.
   if (n == 0 || at + n > s.size())
      return 0;
   // The mask keeps the payload bits of the lead byte: five for n = 2, four for 3, three for 4.
   // For 0xC3 0xA9 this leaves 3, and the loop makes it 3 * 64 + 0x29 = 0xE9.
   unsigned long code = n == 1 ? c : c & (0x7f >> n);
   for (std::size_t i = 1; i < n; ++i)
   {
      if ((byte(at + i) & 0xc0) != 0x80)
         return 0;
      code = (code << 6) | (byte(at + i) & 0x3f);
   }
   // Overlong forms, surrogates and code points past U+10FFFF are not valid UTF-8.
   static const unsigned long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
   // kLeast is indexed by the length: 0xC0 0x80 decodes to 0, which is below the 0x80 that two
   // bytes must at least encode, so it is refused.
   if (code < kLeast[n] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
      return 0;
   return n;
}

// Steps from sequence to sequence; a length of 0 ends the walk, so each further turn moves ahead
// by at least one byte. Empty text counts as valid.
bool IsUtf8(const std::string &s)
{
   for (std::size_t at = 0; at < s.size();)
   {
      const std::size_t n = Utf8Length(s, at);
      if (n == 0)
         return false;
      at += n;
   }
   return true;
}

// The label a person reads beside a control: the first static text of its sizer row
// (grid sizers) or of its sizer (box sizers).
wxString RowLabel(wxWindow *window)
{
   wxSizer *sizer = window->GetContainingSizer();
   // A window that no sizer lays out has no row to read; with an empty label it can be found by
   // its ID alone.
   if (!sizer)
      return wxString();
   const wxSizerItemList &items = sizer->GetChildren();
   std::vector<wxSizerItem *> list(items.begin(), items.end());
   std::size_t index = 0;
   for (; index < list.size(); ++index)
      if (list[index]->GetWindow() == window)
         break;
   std::size_t first = 0, last = list.size();
   if (auto *grid = dynamic_cast<wxGridSizer *>(sizer))
   {
      // At least one column, because the next line divides by it.
      const std::size_t columns = static_cast<std::size_t>(std::max(1, grid->GetEffectiveColsCount()));
      // Rounds the index down to the start of its row: with 2 columns, item 5 lies in the row from
      // 4 up to, but not including, 6. The end is cut to the list because the last row may be
      // incomplete.
      first = index / columns * columns;
      last = std::min(list.size(), first + columns);
   }
   for (std::size_t i = first; i < last; ++i)
      if (auto *text = dynamic_cast<wxStaticText *>(list[i]->GetWindow()))
         return text->GetLabelText();
   return wxString();
}

using Groups = std::map<const wxWindow *, wxString>;

// The box label of every window laid out inside a box sizer below `sizer`; `group` is
// the label of the innermost box around `sizer` itself.
void CollectGroups(wxSizer *sizer, const wxString &group, Groups &groups)
{
   // A sizer that is not a labelled box passes the outer label on unchanged, while a box replaces
   // it, so the innermost box wins. Spacers have neither window nor sizer and are skipped.
   wxString inner = group;
   if (auto *box = dynamic_cast<wxStaticBoxSizer *>(sizer))
      inner = box->GetStaticBox()->GetLabelText();
   for (wxSizerItem *item : sizer->GetChildren())
   {
      if (item->GetWindow())
         groups[item->GetWindow()] = inner;
      else if (item->GetSizer())
         CollectGroups(item->GetSizer(), inner, groups);
   }
}

// Starts afresh with an empty group at each window that has a sizer of its own: the label of a box
// around a panel is recorded for the panel, not for the controls that the panel's own sizer lays
// out.
void CollectGroups(wxWindow *window, Groups &groups)
{
   if (window->GetSizer())
      CollectGroups(window->GetSizer(), wxString(), groups);
   for (wxWindow *child : window->GetChildren())
      CollectGroups(child, groups);
}

// Lists a parent before its children, which gives the window order. Radio buttons and check boxes
// carry their own label; text fields and choices take theirs from the row. Windows of other kinds
// are not listed, but their children are still searched.
void Collect(wxWindow *parent, const Groups &groups, std::vector<DialogControl> &controls)
{
   for (wxWindow *child : parent->GetChildren())
   {
      const auto found = groups.find(child);
      const wxString group = found == groups.end() ? wxString() : found->second;
      if (dynamic_cast<wxTextCtrl *>(child))
         controls.push_back({child, child->GetId(), wxT("text field"), RowLabel(child), group});
      else if (dynamic_cast<wxChoice *>(child))
         controls.push_back({child, child->GetId(), wxT("choice"), RowLabel(child), group});
      else if (auto *radio = dynamic_cast<wxRadioButton *>(child))
         controls.push_back({child, child->GetId(), wxT("radio button"), radio->GetLabelText(), group});
      else if (auto *check = dynamic_cast<wxCheckBox *>(child))
         controls.push_back({child, child->GetId(), wxT("check box"), check->GetLabelText(), group});
      Collect(child, groups, controls);
   }
}

// The names by label that a control answers to: its label, and with a group the label
// after the group's ("Silence Duration (s or samples)") and that without the unit in
// parentheses at its end ("Silence Duration").
std::vector<wxString> LabelNames(const DialogControl &c)
{
   std::vector<wxString> names;
   if (c.label.empty())
      return names;
   names.push_back(c.label);
   // A label that already says its group ("Log Sweep" in "Sweep") needs it not twice.
   if (c.group.empty() || c.label.Lower().Contains(c.group.Lower()))
      return names;
   names.push_back(c.group + wxT(" ") + c.label);
   // Searches from the end, so only the last parenthesis is cut. In "Duration (s or samples)" it
   // is at 9; the first 9 characters, less the trailing blank, give "Duration". Requiring more
   // than 0 rules out both no parenthesis (-1) and a label that would leave nothing before it.
   const int open = c.label.Find(wxT('('), true);
   if (open > 0 && c.label.EndsWith(wxT(")")))
      names.push_back(c.group + wxT(" ") + c.label.Left(static_cast<std::size_t>(open)).Strip(wxString::trailing));
   return names;
}

// Compares whole names without regard to case. FindControl and ControlNames both rely on it, so a
// name offered by the one is judged alike by the other.
bool Answers(const DialogControl &c, const wxString &name)
{
   const std::vector<wxString> names = LabelNames(c);
   return std::any_of(names.begin(), names.end(), [&name](const wxString &n) { return n.CmpNoCase(name) == 0; });
}

// Gives, for example, 12 "Duration" (text field); the error sentences and DescribeControl begin a
// control this way, so the ID to use is at hand.
wxString Name(const DialogControl &c)
{
   return wxString::Format(wxT("%d \"%s\" (%s)"), c.id, c.label, c.kind);
}

// Sends the command event that the control itself sends for a person's input.
void SendCommand(wxWindow *control, wxEventType type, int intValue, const wxString &text)
{
   // The toolkit raises no command event when code calls SetSelection or SetValue on a choice,
   // radio button or check box, so without this the dialog's handlers would not learn of the
   // change. The event is handled before the call returns.
   wxCommandEvent event(type, control->GetId());
   event.SetEventObject(control);
   event.SetInt(intValue);
   event.SetString(text);
   control->HandleWindowEvent(event);
}

wxString Items(wxChoice *choice)
{
   wxString items;
   for (unsigned int i = 0; i < choice->GetCount(); ++i)
      items += (i ? wxT(", \"") : wxT("\"")) + choice->GetString(i) + wxT("\"");
   return items;
}
}

wxString QuoteBytes(const std::string &bytes)
{
   std::string quoted = "\"";
   for (std::size_t at = 0; at < bytes.size();)
   {
      const std::size_t n = Utf8Length(bytes, at);
      // A byte that starts no valid sequence is written as four characters, such as \xFF, and
      // skipped alone, so the text after it is still read normally. The result is thus valid UTF-8
      // when it is converted at the end.
      if (n == 0)
      {
         char hex[8];
         std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(bytes[at]));
         quoted += hex;
         ++at;
      }
      else
      {
         quoted.append(bytes, at, n);
         at += n;
      }
   }
   return wxString::FromUTF8((quoted + "\"").c_str());
}

std::vector<DialogControl> ListControls(wxWindow *dialog)
{
   Groups groups;
   // The groups must be complete first, because Collect looks up each window's box label in them.
   // The result holds plain window pointers, usable only while the dialog's windows exist.
   CollectGroups(dialog, groups);
   std::vector<DialogControl> controls;
   Collect(dialog, groups, controls);
   return controls;
}

// The pointer returned points into `controls`, so that vector must outlive it and must not be
// changed meanwhile.
const DialogControl *FindControl(const std::vector<DialogControl> &controls,
                                 const std::string &key, wxString &error)
{
   std::vector<const DialogControl *> found;
   const wxString wanted = wxString::FromUTF8(key.c_str()).Strip(wxString::both);
   // A numeric key is compared with IDs only, any other key with the label names only. Blanks
   // around a label are ignored, but " 12" with its blank is no number and is looked up as a
   // label.
   for (const DialogControl &c : controls)
      if (IsNumber(key) ? c.id == std::atoi(key.c_str()) : Answers(c, wanted))
         found.push_back(&c);
   if (found.size() == 1)
      return found.front();

   wxString list;
   // Without a match the message lists the whole dialog; with several it lists just the matching
   // controls, whose IDs tell them apart.
   if (found.empty())
   {
      for (const DialogControl &c : controls)
         list += wxT("\n  ") + Name(c);
      error = wxString::Format(wxT("the dialog has no control %s; its controls are:%s"),
                               QuoteBytes(key), list);
   }
   else
   {
      for (const DialogControl *c : found)
         list += wxT("\n  ") + Name(*c);
      error = wxString::Format(wxT("%s names %d controls; give the ID of one of them:%s"),
                               QuoteBytes(key), static_cast<int>(found.size()), list);
   }
   return nullptr;
}

std::vector<wxString> ControlNames(const std::vector<DialogControl> &controls,
                                   const DialogControl &control)
{
   // The ID comes first and is not checked against the other controls, unlike the label names that
   // follow.
   std::vector<wxString> names = {wxString::Format(wxT("%d"), control.id)};
   for (const wxString &name : LabelNames(control))
   {
      // Uses the same comparison as FindControl, so two labels that differ only in case count as
      // one name and neither is offered.
      const bool alone = std::none_of(controls.begin(), controls.end(), [&](const DialogControl &other) {
         return other.window != control.window && Answers(other, name);
      });
      if (alone && std::find(names.begin(), names.end(), name) == names.end())
         names.push_back(name);
   }
   return names;
}

bool SetAsTyped(const DialogControl &control, const std::string &bytes, bool hasValue,
                wxString &error)
{
   // Checked before the conversion, which cannot represent such bytes. The refusals in this
   // function come before the control is touched, so a false result leaves its state as it was.
   if (!IsUtf8(bytes))
   {
      error = wxString::Format(wxT("%s cannot take %s: it is not UTF-8 text"), Name(control),
                               QuoteBytes(bytes));
      return false;
   }
   const wxString value = wxString::FromUTF8(bytes.c_str());
   wxWindow *window = control.window;
   if (auto *text = dynamic_cast<wxTextCtrl *>(window))
   {
      if (!hasValue)
      {
         error = wxString::Format(wxT("%s needs a text: --set %d=TEXT"), Name(control), control.id);
         return false;
      }
      // As a person types: the old text is deleted, then one character at a time, each
      // change raising the control's own text-updated event. A long text goes in at
      // once but for its last character, whose event then sees the whole text.
      text->SetFocus();
      // Clear raises a text event of its own, so for an empty value the handlers still hear of the
      // change. For "440" they see an empty text, "4", "44" and "440", and must bear the
      // incomplete ones.
      text->Clear();
      if (value.length() > kTypedCharsMax)
      {
         // ChangeValue raises no event: of 65 characters, 64 go in silently and the last one is
         // appended with its event.
         text->ChangeValue(value.Left(value.length() - 1));
         text->AppendText(value.Right(1));
      }
      else
         for (wxUniChar c : value)
            text->AppendText(wxString(c));
      return true;
   }
   if (auto *choice = dynamic_cast<wxChoice *>(window))
   {
      // Matches a whole item without regard to case. The event below carries the item's own
      // spelling, not the one given.
      const int index = choice->FindString(value, false);
      if (index == wxNOT_FOUND)
      {
         error = wxString::Format(wxT("%s has no item %s; its items are %s"), Name(control),
                                  QuoteBytes(bytes), Items(choice));
         return false;
      }
      choice->SetFocus();
      choice->SetSelection(index);
      SendCommand(choice, wxEVT_CHOICE, index, choice->GetString(index));
      return true;
   }
   if (auto *radio = dynamic_cast<wxRadioButton *>(window))
   {
      if (hasValue && bytes != "1")
      {
         error = wxString::Format(wxT("%s is selected by naming it (or =1); select another "
                                      "radio button to clear it, not %s"),
                                  Name(control), QuoteBytes(bytes));
         return false;
      }
      radio->SetFocus();
      radio->SetValue(true);
      SendCommand(radio, wxEVT_RADIOBUTTON, 1, wxString());
      return true;
   }
   if (auto *check = dynamic_cast<wxCheckBox *>(window))
   {
      if (hasValue && bytes != "1" && bytes != "0")
      {
         error = wxString::Format(wxT("%s takes 1 (ticked) or 0 (clear), or is ticked by "
                                      "naming it, not %s"),
                                  Name(control), QuoteBytes(bytes));
         return false;
      }
      // A box named without a value is ticked, never toggled, so repeating the call gives the same
      // state.
      const bool on = !hasValue || bytes == "1";
      check->SetFocus();
      check->SetValue(on);
      SendCommand(check, wxEVT_CHECKBOX, on ? 1 : 0, wxString());
      return true;
   }
   error = wxString::Format(wxT("%s cannot be set"), Name(control));
   return false;
}

// An ID that belongs to a window other than a button counts as missing. When true is returned the
// button's handlers have already run.
bool PressButton(wxWindow *dialog, int id)
{
   auto *button = dynamic_cast<wxButton *>(dialog->FindWindow(id));
   if (!button)
      return false;
   SendCommand(button, wxEVT_BUTTON, 0, wxString());
   return true;
}

// Reads the state from the live window, so the line shows the present value even if `c` was listed
// earlier. A choice with nothing selected shows empty quotes before its items.
wxString DescribeControl(const DialogControl &c)
{
   wxString state;
   if (auto *text = dynamic_cast<wxTextCtrl *>(c.window))
      state = wxT("\"") + text->GetValue() + wxT("\"");
   else if (auto *choice = dynamic_cast<wxChoice *>(c.window))
      state = wxT("\"") + choice->GetStringSelection() + wxT("\" of ") + Items(choice);
   else if (auto *radio = dynamic_cast<wxRadioButton *>(c.window))
      state = radio->GetValue() ? wxT("selected") : wxT("not selected");
   else if (auto *check = dynamic_cast<wxCheckBox *>(c.window))
      state = check->GetValue() ? wxT("1 (ticked)") : wxT("0 (clear)");
   return Name(c) + wxT(": ") + state;
}
