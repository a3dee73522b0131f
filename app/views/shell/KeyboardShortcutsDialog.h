#pragma once

#include <QList>
#include <QString>

class QWidget;

// The keys of the application, by screen, as the "Atajos de teclado" dialog
// (F1) lists them.
struct KeyboardShortcut {
    QString where;
    QString keys;
    QString what;
};
const QList<KeyboardShortcut>& keyboardShortcuts();

// Shows the "Atajos de teclado" dialog over the window of `context`.
void showKeyboardShortcuts(QWidget* context);
