#pragma once

// Makes the controls that act on a tap without being buttons (list rows,
// cards) read as buttons by screen readers and pressable through the
// accessibility interface. Installed once; safe to call again.
void installAppAccessibility();

// Set to true on a button that is one tab of a row of page tabs: it reads as
// a page tab, and pressing it through the accessibility interface clicks it.
inline constexpr char appPageTabProperty[] = "appPageTab";

class QWidget;
// Drops what the accessibility layer knew of `widget` so that it is asked
// again (a control's role can only be decided once it is fully built).
void refreshAppAccessible(QWidget* widget);

class QComboBox;
// Qt names a combo box on a Unix accessibility bus by the text it shows, and
// screen readers there take what it is for from its label (a QLabel beside it
// whose buddy it is). A combo box that has no label beside it also carries its
// accessible name as its description, which screen readers read with it.
void describeUnlabelledCombo(QComboBox* box);
