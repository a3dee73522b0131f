#pragma once

// Makes the controls that act on a tap without being buttons (list rows,
// cards) read as buttons by screen readers and pressable through the
// accessibility interface. Installed once; safe to call again.
void installAppAccessibility();

class QWidget;
// Drops what the accessibility layer knew of `widget` so that it is asked
// again (a control's role can only be decided once it is fully built).
void refreshAppAccessible(QWidget* widget);
