/*
 * Keeps one label for each number column and fills it with that column's summary. A call to
 * refresh() only starts a timer, and refreshNow() does the work: it picks the columns, matches the
 * number of labels and rewrites them. The bar listens to no signal of the state, so its user has
 * to call refresh() after a change.
 */
#include "CatalogSummaryBar.h"

#include "ColumnTypes.h"
#include "models/ColumnSummary.h"
#include "viewmodels/CatalogDetailViewModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

CatalogSummaryBar::CatalogSummaryBar(CatalogDetailViewModel* state, QWidget* parent)
    : QFrame(parent)
    , _state(state)
    , _timer(new QTimer(this)) {
    setObjectName(QStringLiteral("catalogSummaryBar"));
    setAccessibleName(QStringLiteral("Resumen de las columnas de números"));
    setFrameShape(QFrame::StyledPanel);
    _layout = new QHBoxLayout(this);
    _layout->setContentsMargins(10, 4, 10, 4);
    _layout->setSpacing(24);
    _layout->addStretch(1);
    _timer->setSingleShot(true);
    _timer->setInterval(0);
    connect(_timer, &QTimer::timeout, this, &CatalogSummaryBar::refreshNow);
    hide();
}

void CatalogSummaryBar::refresh() {
    // Starting a running timer restarts it, so many calls before control returns to the event loop
    // end in one pass.
    _timer->start();
}

void CatalogSummaryBar::refreshNow() {
    // Drops a pending pass, which would only repeat this one.
    _timer->stop();
    QStringList numberColumns;
    for (const QString& c : _state->catalog().columns)
        if (_state->catalog().columnSettings.typeOf(c) == columns::ColumnType::number) numberColumns << c;
    // Labels belong to positions, not columns, so only the surplus goes. Deleting a widget also
    // takes it out of its layout.
    while (_labels.size() > numberColumns.size())
        delete _labels.takeLast();
    while (_labels.size() < numberColumns.size()) {
        auto* label = new QLabel;
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Inserting at the label count puts the new one after the other labels but before the
        // closing stretch, which keeps them to the left.
        _layout->insertWidget(int(_labels.size()), label);
        _labels << label;
    }
    for (qsizetype i = 0; i < numberColumns.size(); ++i) {
        const QString& column = numberColumns[i];
        // The column's values read at once (a large catalog's rows are not all kept read).
        const QStringList values = _state->orderedColumnValues(column);
        const ColumnSummary s = ColumnSummary::of(int(values.size()), [&](int r) -> const QString* {
            return values[r].isNull() ? nullptr : &values[r];
        });
        // The label holds HTML, so a column called "<b>" must be escaped to appear as typed. The
        // accessible name is plain text and is not.
        _labels[i]->setText(
            QStringLiteral("<b>%1</b>: %2").arg(column.toHtmlEscaped(), s.text().toHtmlEscaped()));
        _labels[i]->setAccessibleName(QStringLiteral("%1: %2").arg(column, s.accessibleText()));
    }
    setVisible(!numberColumns.isEmpty());
}

QStringList CatalogSummaryBar::lines() const {
    QStringList out;
    // These are the label texts with their markup, such as "<b>Precio</b>: ...".
    for (const QLabel* l : _labels)
        out << l->text();
    return out;
}
