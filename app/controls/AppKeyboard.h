#pragma once

#include <functional>

class QWidget;

// What the keyboard does the same way everywhere, installed once for the
// whole application (safe to call again):
// - Return or Enter presses the focused button, as Space does;
// - a shortcut of the window does nothing while a sheet covers it, unless it
//   belongs to the sheet on top (Ctrl+Z must not change a row behind a
//   delete confirmation).
void installAppKeyboard();

// Gives the focus to the first control of `page` a user would start with: its
// focus proxy when it has one, else the first visible, enabled control in the
// focus chain inside it that is not marked with appSkipFirstFocusProperty (a
// toolbar's "Volver"). Returns whether something took the focus; a page not
// shown yet gets it once it is (unless one of its controls took it by then:
// a field with autofocus), and true is returned.
bool appFocusFirstControl(QWidget* page);

// Runs `open` when `widget` has the keyboard and the Menu key or Shift+F10 is
// pressed: the keyboard's way to a card's or a row's menu. A context menu the
// window system asks for (a right click) is left to the widget.
void appOnMenuKey(QWidget* widget, std::function<void()> open);

// A control the first focus passes over ("Volver", "Cerrar" of a page).
inline constexpr char appSkipFirstFocusProperty[] = "appSkipFirstFocus";
// A button that Escape presses in a sheet that a click outside does not close
// (its "Cancelar": the dialog itself decides whether changes may be lost).
inline constexpr char appCancelProperty[] = "appCancel";
