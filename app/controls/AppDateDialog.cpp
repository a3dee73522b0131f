/*
 * Returns a factory that builds a new calendar dialog on each call from copied arguments. The
 * buttons and the calendar's activated signal all finish by closing the sheet around `holder`,
 * with a date as the result or with none.
 */
#include "AppDateDialog.h"

#include "AppDialog.h"

#include <QCalendarWidget>
#include <QPointer>
#include <QVBoxLayout>

std::function<QWidget*()> appDateDialog(const QString& title, const QDate& start, const QDate& first,
                                        const QDate& last) {
    return [title, start, first, last]() -> QWidget* {
        auto* calendar = new QCalendarWidget;
        // An invalid limit is skipped, which leaves the calendar's own default on that side.
        if (first.isValid()) calendar->setMinimumDate(first);
        if (last.isValid()) calendar->setMaximumDate(last);
        calendar->setSelectedDate(start);
        calendar->setGridVisible(false);
        calendar->setAccessibleName(title);
        auto* holder = new QWidget;
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(calendar);
        QPointer<QCalendarWidget> cal(calendar);
        auto* dialog = new AppDialog(
            title, holder,
            {AppDialogAction{QStringLiteral("Cancelar"), [holder] { AppDialog::closeSheetOf(holder); }},
             AppDialogAction{QStringLiteral("Aceptar"),
                             [holder, cal] {
                                 if (cal) AppDialog::closeSheetOf(holder, cal->selectedDate());
                             },
                             true}});
        // With `dialog` as the context object, the connection ends when the dialog is destroyed.
        QObject::connect(calendar, &QCalendarWidget::activated, dialog,
                         [holder](QDate d) { AppDialog::closeSheetOf(holder, d); });
        return dialog;
    };
}
