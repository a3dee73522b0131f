#pragma once

#include <QDate>
#include <QString>
#include <functional>

class QWidget;

// A calendar in a dialog titled `title` (also the calendar's accessible name),
// starting at `start` and limited to `first`…`last` where they are valid, for
// showAppDialog: it closes with the chosen QDate ("Aceptar", or a day
// activated with a double click or Return), or with nothing ("Cancelar").
std::function<QWidget*()> appDateDialog(const QString& title, const QDate& start, const QDate& first = {},
                                        const QDate& last = {});
