// The headless status window: its controls, initial texts and window state.
#include "ui/status_window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/win1250.h"

namespace tkdrv {
namespace {

// A freshly built dialog has each label's text set and only its name in the event list, and starts
// hidden and enabled.
TEST(StatusWindow, StartsHiddenWithItsTexts) {
  TDrvDialog w;
  EXPECT_EQ(w.Caption.Text(), "TK Driver");
  EXPECT_EQ(w.LabelName.Text(), "Název:"_cp);
  EXPECT_EQ(w.LabelVersion.Text(), "Verze:"_cp);
  EXPECT_EQ(w.GroupBox1.Text(), "Stav ovladače"_cp);
  EXPECT_EQ(w.LabelCOM.Text(), "LabelCOM");
  EXPECT_EQ(w.LabelIdle.Text(), "Interval hlavního threadu: "_cp);
  EXPECT_EQ(w.LabelTransmit.Text(), "Nevyřízených požadavků:"_cp);
  EXPECT_EQ(w.LabelPacket.Text(), "Komunikačních zpráv:"_cp);
  EXPECT_EQ(w.LabelPRN.Text(), "Log:");
  EXPECT_EQ(w.LabelMem.Text(), "LabelMem");
  // ASSERT rather than EXPECT, so Line(0) is never read from an empty list.
  ASSERT_EQ(w.EventList.size(), 1);
  EXPECT_EQ(w.EventList.Line(0), "EventList");

  EXPECT_FALSE(w.Visible());
  EXPECT_TRUE(w.Enabled());
  EXPECT_FALSE(w.Minimized());
  EXPECT_FALSE(w.Focused());
  // Off Windows the bounds equal the 337 × 301 client area exactly.
  const DialogBounds b = w.Bounds();
#if !defined(_WIN32)
  EXPECT_EQ(b.Width, 337);
  EXPECT_EQ(b.Height, 301);
  // Centred on the (nominal) screen.
  EXPECT_EQ(b.Left * 2 + b.Width, TDrvDialog::kNominalScreenWidth - 1);
  EXPECT_EQ(b.Top * 2 + b.Height, TDrvDialog::kNominalScreenHeight - 1);
#else
  // The bounds of the real window: the frame around the 337 × 301 client
  // area (win32_status_window_test.cpp checks them against the window).
  EXPECT_GT(b.Width, 337);
  EXPECT_GT(b.Height, 301);
#endif
}

TEST(StatusWindow, StatusLabelsInTheirOrder) {
  TDrvDialog w;
  DialogLabel* const expected[kStatusLabelCount] = {&w.LabelIdle, &w.LabelTransmit, &w.LabelPacket,
                                                    &w.LabelPRN,  &w.LabelCOM,      &w.LabelMem};
  // Streaming i names the slot whose pointer differs.
  for (int i = 0; i < kStatusLabelCount; ++i) EXPECT_EQ(w.StatusLabels[i], expected[i]) << i;
  // Writing through the table changes LabelIdle itself, so the slots point at the dialog's
  // members.
  w.StatusLabels[kLabelIdle]->SetText("Hlavní thread: 10.0ms"_cp);
  EXPECT_EQ(w.LabelIdle.Text(), "Hlavní thread: 10.0ms"_cp);
}

TEST(StatusWindow, ControlsLieInTheirLayout) {
  struct Expected {
    const char* name;
    const char* parent;
    DialogBounds position;
  };
  const Expected expected[] = {
      {"Image1", "", {251, 2, 80, 37}},          {"LabelName", "", {8, 8, 0, 0}},
      {"EventList", "", {8, 45, 321, 137}},      {"GroupBox1", "", {8, 184, 321, 113}},
      {"LabelCOM", "GroupBox1", {24, 16, 0, 0}}, {"LabelMem", "GroupBox1", {24, 96, 0, 0}},
      {"Image7", "GroupBox1", {8, 97, 12, 12}},
  };
  // The control table holds 17 entries, and only the seven listed here are checked by name.
  EXPECT_EQ(TDrvDialog::kControlCount, 17);
  for (const Expected& e : expected) {
    bool found = false;
    for (int i = 0; i < TDrvDialog::kControlCount; ++i) {
      const DialogControlInfo& c = TDrvDialog::kControls[i];
      // The scan does not stop at a match, so a name listed twice has every entry checked.
      if (std::strcmp(c.Name, e.name) != 0) continue;
      found = true;
      EXPECT_STREQ(c.Parent, e.parent) << e.name;
      EXPECT_EQ(c.Position, e.position) << e.name;
    }
    EXPECT_TRUE(found) << e.name;
  }
}

TEST(StatusWindow, CloseRequestIsRefused) {
  TDrvDialog w;
  w.Show();
  EXPECT_FALSE(w.RequestClose());
  EXPECT_TRUE(w.Visible());
  // Starting from Free shows that CloseWindow overwrote the action with None.
  CloseAction action = CloseAction::Free;
  w.CloseWindow(action);
  EXPECT_EQ(action, CloseAction::None);
}

TEST(StatusWindow, FocusNeedsAVisibleEnabledWindow) {
  TDrvDialog w;
  // The window is still hidden, so focus is refused.
  w.SetFocus();
  EXPECT_FALSE(w.Focused());
  w.Show();
  w.SetEnabled(false);
  w.SetFocus();
  EXPECT_FALSE(w.Focused());
  w.SetEnabled(true);
  w.SetFocus();
  EXPECT_TRUE(w.Focused());
  // Hiding the window drops the focus it held.
  w.Hide();
  EXPECT_FALSE(w.Focused());
}

}  // namespace
}  // namespace tkdrv
