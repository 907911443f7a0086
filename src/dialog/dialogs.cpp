/*
 * Builds the window tree of the sweep parameter dialog and routes the events of its controls to
 * virtual handlers. The small helpers create labels, fields, window choices and grids with shared
 * settings, and the constructor stacks the panels made from them in one vertical sizer. Windows
 * belong to their parent window, while position and size come from a separate tree of sizers. One
 * table ties controls to handlers: the constructor connects it once the controls exist, and the
 * destructor disconnects it while they still do. The handlers here just pass the event on, so
 * reading and checking the entered values is left to a derived class.
 */
#include "dialogs.h"

#include <iterator>

#include <wx/sizer.h>
#include <wx/statbox.h>

#include "logswgen.h"

namespace
{
// Every sizer item carries the same border, in pixels, on the sides its flags name.
const int kBorderPx = 5;
// Height of the text fields and choices, in pixels; -1 keeps the toolkit's width.
const int kFieldHeightPx = 25;
// Width of the two fade duration fields, in pixels.
const int kFadeFieldWidthPx = 60;

// Number of entries in the channel choice. The hint beside it, "(1-8)", is separate literal text,
// so a new maximum means changing both.
const int kSweepChannelsMax = 8;

// The fade choices list the window names in code order, so that a choice's position is
// the window code the engine reads. The label table and the codes must stay in step.
const char *const kWindowLabels[] = {
   "Rectangular", "Hamming", "Hann", "1/4 Sine", "Linear",
   "Gaussian", "Blackmann", "Black/Harris", "Log",
};
// The array takes its length from its initializers, so a label too few would otherwise let
// NewWindowChoice read past its end. This compares the counts only; two labels in swapped places
// would still compile.
static_assert(std::size(kWindowLabels) == kWindowCount,
              "one window label per window code");

// Creates the text as a child of the given panel, which then owns it. The caller still has to add
// it to a sizer, since creation alone gives it no place in the layout.
wxStaticText *NewLabel(wxWindow *parent, const wxString &label)
{
   wxStaticText *text = new wxStaticText(parent, wxID_ANY, label, wxDefaultPosition,
                                         wxDefaultSize, 0);
   // A negative width turns wrapping off, so the label stays on one line.
   text->Wrap(-1);
   return text;
}

// The field starts empty; initial values have to be put in after construction. The id matters
// because the derived dialog looks its text controls up by it.
wxTextCtrl *NewField(wxWindow *parent, int id, const wxSize &size)
{
   return new wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, size, 0);
}

// Used for both the fade-in and the fade-out choice, so the two offer the same entries in the same
// order and start on the same window.
wxChoice *NewWindowChoice(wxWindow *parent, int id)
{
   // A temporary array is enough here: the control copies the strings into its own list when it is
   // created.
   wxString names[kWindowCount];
   for (int code = 0; code < kWindowCount; ++code)
      names[code] = wxString::FromUTF8(kWindowLabels[code]);
   wxChoice *choice = new wxChoice(parent, id, wxDefaultPosition,
                                   wxSize(-1, kFieldHeightPx), kWindowCount, names, 0);
   // The window code serves directly as the list position, so it must lie between 0 and
   // kWindowCount - 1. "Hann" stands third in the label table, at position 2. Setting a selection
   // from code raises no choice event.
   choice->SetSelection(kHannWindow);
   return choice;
}

// Gives a panel its top sizer and its fitted size, before the panel joins the dialog.
void FinishPanel(wxPanel *panel, wxSizer *sizer)
{
   // From here the panel owns the sizer and the sizers nested in it, and deletes them with itself.
   // Fit then shrinks or grows the panel to the smallest size that holds its contents.
   panel->SetSizer(sizer);
   panel->Layout();
   sizer->Fit(panel);
}

// Both gaps between cells are zero, so spacing comes from the items' own borders. Columns take the
// width of their widest cell and rows the height of their tallest. With rows set to 0, the sizer
// works the number of rows out from the cells added.
wxFlexGridSizer *NewGrid(int rows, int cols)
{
   wxFlexGridSizer *grid = new wxFlexGridSizer(rows, cols, 0, 0);
   grid->SetFlexibleDirection(wxBOTH);
   grid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
   return grid;
}
}

// Builds the panels from top to bottom, then sizes the dialog, then connects the handlers.
// Creation order is also the default order in which the Tab key visits the controls, so moving a
// block changes keyboard navigation as well as looks. Handlers come last because WireHandlers
// dereferences the control pointers set along the way.
LsgDlg::LsgDlg(wxWindow *parent, int id, const wxString &title, const wxPoint &pos,
               const wxSize &size, long style)
   : wxDialog(parent, id, title, pos, size, style)
{
   // Default sizes mean no minimum and no maximum, so the fitting at the end is free to choose the
   // dialog's size.
   SetSizeHints(wxDefaultSize, wxDefaultSize);

   wxBoxSizer *mainSizer = new wxBoxSizer(wxVERTICAL);
   const wxSize fieldSize(-1, kFieldHeightPx);

   // Sweep: frequencies, duration, amplitude, channels and sweep type; then the fades.
   mSweepPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                             wxTAB_TRAVERSAL);
   wxBoxSizer *sweepPanelSizer = new wxBoxSizer(wxVERTICAL);

   // The frame is a sibling of the controls it surrounds: both are children of the panel. It is
   // created before them so that it lies beneath them and does not cover them.
   wxStaticBox *sweepStaticBox = new wxStaticBox(mSweepPanel, wxID_ANY, wxT("Sweep"));
   wxStaticBoxSizer *sweepBox = new wxStaticBoxSizer(sweepStaticBox, wxVERTICAL);
   // Eighteen cells in three columns: six rows, the last one holding the three sweep
   // type buttons side by side. The toolkit refuses more cells than rows times columns,
   // so the row count is left open (0) and follows from the cells.
   wxFlexGridSizer *sweepGrid = NewGrid(0, 3);

   // Cells fill from left to right, row by row: label, field, then unit. Position depends on the
   // order of the Add calls alone, so leaving out one cell shifts every later one in this grid.
   // Five such rows make 15 cells, and the three sweep type buttons bring the total to 18.
   mStartFrequencyLabel = NewLabel(mSweepPanel, wxT("Start Frequency"));
   sweepGrid->Add(mStartFrequencyLabel, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP, kBorderPx);
   mStartFrequencyText = NewField(mSweepPanel, ID_START_FREQUENCY_TEXT, fieldSize);
   sweepGrid->Add(mStartFrequencyText, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP, kBorderPx);
   mStartFrequencyUnit = NewLabel(mSweepPanel, wxT("Hz"));
   sweepGrid->Add(mStartFrequencyUnit, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP, kBorderPx);

   mEndFrequencyLabel = NewLabel(mSweepPanel, wxT("End Frequency"));
   sweepGrid->Add(mEndFrequencyLabel, 0,
                  wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT | wxTOP, kBorderPx);
   mEndFrequencyText = NewField(mSweepPanel, ID_END_FREQUENCY_TEXT, fieldSize);
   sweepGrid->Add(mEndFrequencyText, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP, kBorderPx);
   mEndFrequencyUnit = NewLabel(mSweepPanel, wxT("Hz"));
   sweepGrid->Add(mEndFrequencyUnit, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP, kBorderPx);

   mSweepDurationLabel = NewLabel(mSweepPanel, wxT("Duration"));
   sweepGrid->Add(mSweepDurationLabel, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP, kBorderPx);
   mSweepDurationText = NewField(mSweepPanel, ID_SWEEP_DURATION_TEXT, fieldSize);
   sweepGrid->Add(mSweepDurationText, 0, wxLEFT | wxTOP, kBorderPx);
   mSweepDurationUnit = NewLabel(mSweepPanel, wxT("s or samples"));
   sweepGrid->Add(mSweepDurationUnit, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP, kBorderPx);

   mAmplitudeLabel = NewLabel(mSweepPanel, wxT("Amplitude"));
   sweepGrid->Add(mAmplitudeLabel, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP, kBorderPx);
   mAmplitudeText = NewField(mSweepPanel, ID_AMPLITUDE_TEXT, fieldSize);
   sweepGrid->Add(mAmplitudeText, 0, wxLEFT | wxTOP, kBorderPx);
   mAmplitudeRange = NewLabel(mSweepPanel, wxT("(0 - 1.0)"));
   sweepGrid->Add(mAmplitudeRange, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP, kBorderPx);

   mSweepChannelsLabel = NewLabel(mSweepPanel, wxT("Channels"));
   sweepGrid->Add(mSweepChannelsLabel, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP, kBorderPx);
   // Position and channel count differ by one: position 0 reads "1" and position 7 reads "8". Code
   // that reads the selection must add 1 to get the number shown.
   wxString channelNames[kSweepChannelsMax];
   for (int i = 0; i < kSweepChannelsMax; ++i)
      channelNames[i] = wxString::Format(wxT("%d"), i + 1);
   mSweepChannelsChoice = new wxChoice(mSweepPanel, ID_SWEEP_CHANNELS_CHOICE,
                                       wxDefaultPosition, fieldSize, kSweepChannelsMax,
                                       channelNames, 0);
   // Without this call the choice would start with nothing selected, and its selection would read
   // as wxNOT_FOUND.
   mSweepChannelsChoice->SetSelection(0);
   sweepGrid->Add(mSweepChannelsChoice, 0, wxALL, kBorderPx);
   mSweepChannelsRange = NewLabel(mSweepPanel, wxT("(1-8)"));
   sweepGrid->Add(mSweepChannelsRange, 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorderPx);

   // The only radio buttons of this panel, created one after another: one exclusive group.
   mLinearSweepRadio = new wxRadioButton(mSweepPanel, ID_LINEAR_SWEEP_RADIO,
                                         wxT("Linear Sweep"), wxDefaultPosition,
                                         wxDefaultSize, 0);
   sweepGrid->Add(mLinearSweepRadio, 0,
                  wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP | wxBOTTOM, kBorderPx);
   mLogSweepRadio = new wxRadioButton(mSweepPanel, ID_LOG_SWEEP_RADIO, wxT("Log Sweep"),
                                      wxDefaultPosition, wxDefaultSize, 0);
   // Selecting one button of a group clears the others, so this one call settles the initial sweep
   // type.
   mLogSweepRadio->SetValue(true);
   sweepGrid->Add(mLogSweepRadio, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, kBorderPx);
   mPinkSweepRadio = new wxRadioButton(mSweepPanel, ID_PINK_SWEEP_RADIO, wxT("Pink Sweep"),
                                       wxDefaultPosition, wxDefaultSize, 0);
   sweepGrid->Add(mPinkSweepRadio, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, kBorderPx);

   // The border argument takes effect only together with side flags such as wxLEFT or wxALL.
   // wxEXPAND names no side, so the grid sits in the box without extra space.
   sweepBox->Add(sweepGrid, 0, wxEXPAND, kBorderPx);
   sweepPanelSizer->Add(sweepBox, 0, wxEXPAND, kBorderPx);

   wxStaticBox *fadeStaticBox = new wxStaticBox(mSweepPanel, wxID_ANY,
                                                wxT("Fade-in and Fade-out duration"));
   wxStaticBoxSizer *fadeBox = new wxStaticBoxSizer(fadeStaticBox, wxVERTICAL);
   // Eight cells fill this grid exactly: two rows of label, unit, duration field and window
   // choice. A further cell needs a larger row count or 0, because a grid with both counts fixed
   // refuses the excess.
   wxFlexGridSizer *fadeGrid = NewGrid(2, 4);
   const wxSize fadeFieldSize(kFadeFieldWidthPx, kFieldHeightPx);

   mFadeInLabel = NewLabel(mSweepPanel, wxT("Fade-in"));
   fadeGrid->Add(mFadeInLabel, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP, kBorderPx);
   mFadeInUnit = NewLabel(mSweepPanel, wxT("(s or samples)"));
   fadeGrid->Add(mFadeInUnit, 0,
                 wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP,
                 kBorderPx);
   mFadeInText = NewField(mSweepPanel, ID_FADE_IN_TEXT, fadeFieldSize);
   fadeGrid->Add(mFadeInText, 0,
                 wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT | wxTOP,
                 kBorderPx);
   mFadeInChoice = NewWindowChoice(mSweepPanel, ID_FADE_IN_CHOICE);
   fadeGrid->Add(mFadeInChoice, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT | wxTOP,
                 kBorderPx);

   mFadeOutLabel = NewLabel(mSweepPanel, wxT("Fade-out"));
   fadeGrid->Add(mFadeOutLabel, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP | wxBOTTOM,
                 kBorderPx);
   mFadeOutUnit = NewLabel(mSweepPanel, wxT("(s or samples)"));
   fadeGrid->Add(mFadeOutUnit, 0,
                 wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP | wxBOTTOM,
                 kBorderPx);
   mFadeOutText = NewField(mSweepPanel, ID_FADE_OUT_TEXT, fadeFieldSize);
   fadeGrid->Add(mFadeOutText, 0, wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL | wxALL,
                 kBorderPx);
   mFadeOutChoice = NewWindowChoice(mSweepPanel, ID_FADE_OUT_CHOICE);
   fadeGrid->Add(mFadeOutChoice, 0, wxALL, kBorderPx);

   fadeBox->Add(fadeGrid, 1, wxEXPAND, kBorderPx);
   // Proportion 1 gives the fade group the spare height of the panel, while the sweep group above,
   // with proportion 0, keeps its minimum height.
   sweepPanelSizer->Add(fadeBox, 1, wxEXPAND, kBorderPx);

   FinishPanel(mSweepPanel, sweepPanelSizer);
   mainSizer->Add(mSweepPanel, 0, wxALL, kBorderPx);

   // Silence after each sweep, then the number of cycles and the level step.
   mSilencePanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                               wxTAB_TRAVERSAL);
   wxBoxSizer *silencePanelSizer = new wxBoxSizer(wxHORIZONTAL);
   wxBoxSizer *silenceColumn = new wxBoxSizer(wxVERTICAL);

   wxStaticBox *silenceStaticBox = new wxStaticBox(mSilencePanel, wxID_ANY, wxT("Silence"));
   wxStaticBoxSizer *silenceBox = new wxStaticBoxSizer(silenceStaticBox, wxHORIZONTAL);
   mSilenceDurationLabel = NewLabel(mSilencePanel, wxT("Duration (s or samples)"));
   silenceBox->Add(mSilenceDurationLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorderPx);
   // An empty stretching cell that takes up whatever width the row has beyond the label and the
   // field, keeping the field at the right edge. At the row's minimum width it shrinks to nothing.
   silenceBox->Add(0, 0, 1, wxEXPAND, kBorderPx);
   mSilenceDurationText = NewField(mSilencePanel, ID_SILENCE_DURATION_TEXT, fieldSize);
   silenceBox->Add(mSilenceDurationText, 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorderPx);
   silenceColumn->Add(silenceBox, 0, wxALIGN_CENTER_HORIZONTAL, kBorderPx);

   wxStaticBox *repetitionsStaticBox = new wxStaticBox(mSilencePanel, wxID_ANY,
                                                       wxT("Repetitions"));
   wxStaticBoxSizer *repetitionsBox = new wxStaticBoxSizer(repetitionsStaticBox, wxHORIZONTAL);
   wxFlexGridSizer *repetitionsGrid = NewGrid(2, 2);
   mRepetitionsLabel = NewLabel(mSilencePanel, wxT("Number of cycles"));
   repetitionsGrid->Add(mRepetitionsLabel, 0,
                        wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT | wxTOP, kBorderPx);
   mRepetitionsText = NewField(mSilencePanel, ID_REPETITIONS_TEXT, fieldSize);
   repetitionsGrid->Add(mRepetitionsText, 0,
                        wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT | wxTOP, kBorderPx);
   mDeltaLLabel = NewLabel(mSilencePanel, wxT("Level variation (dB/rep)"));
   repetitionsGrid->Add(mDeltaLLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorderPx);
   mDeltaLText = NewField(mSilencePanel, ID_DELTA_L_TEXT, fieldSize);
   repetitionsGrid->Add(mDeltaLText, 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorderPx);
   repetitionsBox->Add(repetitionsGrid, 1, wxEXPAND, kBorderPx);
   silenceColumn->Add(repetitionsBox, 0, wxALIGN_CENTER_HORIZONTAL, kBorderPx);

   silencePanelSizer->Add(silenceColumn, 0, 0, kBorderPx);
   FinishPanel(mSilencePanel, silencePanelSizer);
   mainSizer->Add(mSilencePanel, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, kBorderPx);

   // Control pulses.
   mPulsesPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                              wxTAB_TRAVERSAL);
   wxBoxSizer *pulsesPanelSizer = new wxBoxSizer(wxVERTICAL);
   // The box starts unticked, since nothing sets its value here.
   mControlPulsesCheck = new wxCheckBox(mPulsesPanel, ID_CONTROL_PULSES_CHECK,
                                        wxT("Generate control pulses on last channel"),
                                        wxDefaultPosition, wxDefaultSize, 0);
   pulsesPanelSizer->Add(mControlPulsesCheck, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, kBorderPx);
   FinishPanel(mPulsesPanel, pulsesPanelSizer);
   mainSizer->Add(mPulsesPanel, 0, wxEXPAND | wxALL, kBorderPx);

   mSeparatorLine = new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                     wxLI_HORIZONTAL);
   mainSizer->Add(mSeparatorLine, 0, wxEXPAND | wxALL, kBorderPx);

   // OK, Cancel, Help.
   mButtonsPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                               wxTAB_TRAVERSAL);
   wxBoxSizer *buttonsPanelSizer = new wxBoxSizer(wxVERTICAL);
   wxBoxSizer *buttonRow = new wxBoxSizer(wxHORIZONTAL);
   // wxID_OK and wxID_CANCEL are ids that wxDialog itself acts on: OK validates, transfers the
   // data and closes the dialog, and Cancel dismisses it. Other ids would lose that default
   // behaviour.
   mOkButton = new wxButton(mButtonsPanel, wxID_OK, wxT("OK"), wxDefaultPosition,
                            wxDefaultSize, 0);
   buttonRow->Add(mOkButton, 0, wxALL, kBorderPx);
   mCancelButton = new wxButton(mButtonsPanel, wxID_CANCEL, wxT("Cancel"), wxDefaultPosition,
                                wxDefaultSize, 0);
   buttonRow->Add(mCancelButton, 0, wxALL, kBorderPx);
   mHelpButton = new wxButton(mButtonsPanel, wxID_HELP, wxT("Help"), wxDefaultPosition,
                              wxDefaultSize, 0);
   buttonRow->Add(mHelpButton, 0, wxALL, kBorderPx);
   // The row fills the panel's width (wxEXPAND); a right alignment on top of that would
   // have no effect, and the toolkit refuses the combination, so it is left out.
   buttonsPanelSizer->Add(buttonRow, 1, wxEXPAND, kBorderPx);
   FinishPanel(mButtonsPanel, buttonsPanelSizer);
   mainSizer->Add(mButtonsPanel, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, kBorderPx);

   SetSizer(mainSizer);
   Layout();
   // Fits the dialog around its contents, which replaces the size passed to the constructor. It
   // has to follow the last Add to the main sizer, or later panels would not be counted.
   mainSizer->Fit(this);

   WireHandlers(true);
}

// The derived part is already gone at this point, but the child windows are deleted later, by the
// base destructors, so the control pointers used for disconnecting are still valid.
LsgDlg::~LsgDlg()
{
   // Before the base destroys the windows: no event raised while the controls go away
   // may reach a handler of a dialog that is already half destroyed.
   WireHandlers(false);
}

// Connecting and disconnecting share one table because Disconnect finds an entry by the same event
// type, handler and sink that Connect was given. Calls must alternate: connecting twice would add
// a second entry per control, and a handler that skips its event would then run twice for it. A
// new control with a handler needs a row here.
void LsgDlg::WireHandlers(bool on)
{
   const struct
   {
      wxWindow *control;
      wxEventType type;
      // The cast to this general type drops the handler's real signature, so the event type in the
      // same row must be one that delivers a wxCommandEvent. The handlers are virtual, so a call
      // through the stored pointer reaches the override in the derived dialog.
      wxObjectEventFunction handler;
   } wiring[] = {
      {mStartFrequencyText, wxEVT_COMMAND_TEXT_UPDATED,
       wxCommandEventHandler(LsgDlg::OnStartFrequencyText)},
      {mEndFrequencyText, wxEVT_COMMAND_TEXT_UPDATED,
       wxCommandEventHandler(LsgDlg::OnEndFrequencyText)},
      {mSweepDurationText, wxEVT_COMMAND_TEXT_UPDATED,
       wxCommandEventHandler(LsgDlg::OnSweepDurationText)},
      {mAmplitudeText, wxEVT_COMMAND_TEXT_UPDATED,
       wxCommandEventHandler(LsgDlg::OnAmplitudeText)},
      {mSweepChannelsChoice, wxEVT_COMMAND_CHOICE_SELECTED,
       wxCommandEventHandler(LsgDlg::OnSweepChannelsChoice)},
      {mLinearSweepRadio, wxEVT_COMMAND_RADIOBUTTON_SELECTED,
       wxCommandEventHandler(LsgDlg::OnLinearSweepRadio)},
      {mLogSweepRadio, wxEVT_COMMAND_RADIOBUTTON_SELECTED,
       wxCommandEventHandler(LsgDlg::OnLogSweepRadio)},
      {mPinkSweepRadio, wxEVT_COMMAND_RADIOBUTTON_SELECTED,
       wxCommandEventHandler(LsgDlg::OnPinkSweepRadio)},
      {mFadeInText, wxEVT_COMMAND_TEXT_UPDATED, wxCommandEventHandler(LsgDlg::OnFadeInText)},
      {mFadeInChoice, wxEVT_COMMAND_CHOICE_SELECTED,
       wxCommandEventHandler(LsgDlg::OnFadeInChoice)},
      {mFadeOutText, wxEVT_COMMAND_TEXT_UPDATED, wxCommandEventHandler(LsgDlg::OnFadeOutText)},
      {mFadeOutChoice, wxEVT_COMMAND_CHOICE_SELECTED,
       wxCommandEventHandler(LsgDlg::OnFadeOutChoice)},
      {mSilenceDurationText, wxEVT_COMMAND_TEXT_UPDATED,
       wxCommandEventHandler(LsgDlg::OnSilenceDurationText)},
      {mRepetitionsText, wxEVT_COMMAND_TEXT_UPDATED,
       wxCommandEventHandler(LsgDlg::OnRepetitionsText)},
      {mDeltaLText, wxEVT_COMMAND_TEXT_UPDATED, wxCommandEventHandler(LsgDlg::OnDeltaLText)},
      {mControlPulsesCheck, wxEVT_COMMAND_CHECKBOX_CLICKED,
       wxCommandEventHandler(LsgDlg::OnControlPulsesCheck)},
      {mOkButton, wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(LsgDlg::OnOk)},
      {mCancelButton, wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(LsgDlg::OnCancel)},
      {mHelpButton, wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(LsgDlg::OnHelp)},
   };
   for (const auto &w : wiring)
   {
      // The last argument makes the dialog the object the handler is called on. Without it the
      // toolkit would use the control itself, and a dialog method would run with the wrong object
      // as its this pointer. The NULL is the unused user data.
      if (on)
         w.control->Connect(w.type, w.handler, NULL, this);
      else
         w.control->Disconnect(w.type, w.handler, NULL, this);
   }
}

// Skip() tells the toolkit to go on looking for handlers, so the control's own processing and the
// parent windows still get the event. Filling a text field with SetValue raises the same event as
// typing does, so an override of a text handler must expect to run when code sets the field too.
void LsgDlg::OnStartFrequencyText(wxCommandEvent &event) { event.Skip(); }
void LsgDlg::OnEndFrequencyText(wxCommandEvent &event) { event.Skip(); }
void LsgDlg::OnSweepDurationText(wxCommandEvent &event) { event.Skip(); }
void LsgDlg::OnAmplitudeText(wxCommandEvent &event) { event.Skip(); }
void LsgDlg::OnSweepChannelsChoice(wxCommandEvent &event) { event.Skip(); }
void LsgDlg::OnLinearSweepRadio(wxCommandEvent &event) { event.Skip(); }
void LsgDlg::OnLogSweepRadio(wxCommandEvent &event) { event.Skip(); }
void LsgDlg::OnPinkSweepRadio(wxCommandEvent &event) { event.Skip(); }
void LsgDlg::OnFadeInText(wxCommandEvent &event) { event.Skip(); }
void LsgDlg::OnFadeInChoice(wxCommandEvent &event) { event.Skip(); }
void LsgDlg::OnFadeOutText(wxCommandEvent &event) { event.Skip(); }
void LsgDlg::OnFadeOutChoice(wxCommandEvent &event) { event.Skip(); }
void LsgDlg::OnSilenceDurationText(wxCommandEvent &event) { event.Skip(); }
void LsgDlg::OnRepetitionsText(wxCommandEvent &event) { event.Skip(); }
void LsgDlg::OnDeltaLText(wxCommandEvent &event) { event.Skip(); }
void LsgDlg::OnControlPulsesCheck(wxCommandEvent &event) { event.Skip(); }
// Skipping matters most for OK and Cancel: the event goes on to wxDialog, whose default handling
// closes the dialog. An override that does not skip has to close it itself, which is also how it
// can keep the dialog open.
void LsgDlg::OnOk(wxCommandEvent &event) { event.Skip(); }
void LsgDlg::OnCancel(wxCommandEvent &event) { event.Skip(); }
void LsgDlg::OnHelp(wxCommandEvent &event) { event.Skip(); }
