/*
 * Builds the history dialog once, in the constructor, from a version list that it takes over and
 * does not change afterwards. An index i means the same version everywhere: in _versions, in the
 * cards, in _restoreButtons and in the number each button's handler carries. The cards and
 * describeVersion() both take their change marks from changedColumns(), which compares neighbours
 * in the list, so the list has to arrive newest first. Restoring hands the chosen row to the
 * caller's callback and then closes the sheet; the dialog itself saves nothing.
 */
#include "RowHistoryDialog.h"

#include "controls/AppButton.h"
#include "controls/AppDialog.h"
#include "controls/AppText.h"

#include <QFrame>
#include <QVBoxLayout>

namespace {

// Shown in the computer's own time zone: a version stamped 08:20 UTC reads 10:20 where the clock
// is two hours ahead.
QString whenOf(const DateTime& at) {
    return at.toLocal().toQDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

} // namespace

RowHistoryDialog::RowHistoryDialog(QStringList columns, QList<SyncService::RowVersion> versions,
                                   Restore onRestore, QWidget* parent)
    : QWidget(parent)
    , _columns(std::move(columns))
    , _versions(std::move(versions))
    , _onRestore(std::move(onRestore)) {
    auto* body = new QWidget;
    auto* list = new QVBoxLayout(body);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(10);
    if (_versions.isEmpty()) {
        list->addWidget(
            new AppText(QStringLiteral("Esta fila no tiene versiones guardadas."), AppTextStyle::body));
    }
    for (int i = 0; i < _versions.size(); ++i) {
        const SyncService::RowVersion& v = _versions[i];
        auto* card = new QFrame;
        card->setFrameShape(QFrame::StyledPanel);
        card->setAccessibleName(describeVersion(i));
        card->setFocusPolicy(Qt::TabFocus);
        auto* lines = new QVBoxLayout(card);
        lines->setSpacing(4);
        QString title = QStringLiteral("%1 · %2").arg(
            whenOf(v.updatedAt), v.author.isEmpty() ? QStringLiteral("autor desconocido") : v.author);
        if (i == 0) title += QStringLiteral(" · versión actual");
        if (v.deleted) title += QStringLiteral(" · eliminada");
        auto* heading = new AppText(title, AppTextStyle::body);
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        lines->addWidget(heading);
        const QStringList changed = changedColumns(i);
        for (const QString& column : std::as_const(_columns)) {
            const bool isChanged = changed.contains(column);
            // The three-argument arg() fills its placeholders in one pass, so a cell value that
            // itself contains %1 or %3 is shown as it stands; chained calls would replace it.
            auto* cell = new AppText(QStringLiteral("%1: %2%3")
                                         .arg(column, v.row.data.value(column),
                                              isChanged ? QStringLiteral("  (cambiado)") : QString()),
                                     AppTextStyle::small);
            cell->setWordWrap(true);
            if (isChanged) {
                QFont f = cell->font();
                f.setBold(true);
                cell->setFont(f);
            } else {
                cell->setColorRole(AppText::secondary());
            }
            lines->addWidget(cell);
        }
        AppButton* restoreButton = nullptr;
        if (i > 0 && !v.deleted) {
            restoreButton = new AppButton(
                QStringLiteral("Restaurar esta versión"), [this, i] { restore(i); }, {},
                AppButtonVariant::secondary, AppButtonSize::small);
            restoreButton->setAccessibleName(
                QStringLiteral("Restaurar la versión del %1").arg(whenOf(v.updatedAt)));
            lines->addWidget(restoreButton, 0, Qt::AlignLeft);
        }
        // Appended even when null (current or deleted version), so that restoreButton(i) finds the
        // button of version i.
        _restoreButtons.append(restoreButton);
        list->addWidget(card);
    }
    list->addStretch(1);
    auto* dialog = new AppDialog(
        QStringLiteral("Historial de la fila"), body,
        {AppDialogAction{QStringLiteral("Cerrar"), [this] { AppDialog::closeSheetOf(this); }, true}}, true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(dialog);
    setAccessibleName(QStringLiteral("Historial de la fila"));
    setMinimumSize(460, 420);
}

// Compares version i with i + 1, the one saved before it. With three versions, 0 is compared with
// 1 and 1 with 2; for 2 there is nothing older, so the result is empty and the oldest version has
// no marks.
QStringList RowHistoryDialog::changedColumns(int i) const {
    if (i < 0 || i + 1 >= _versions.size()) return {};
    const CatalogRow& now = _versions[i].row;
    const CatalogRow& before = _versions[i + 1].row;
    QStringList changed;
    for (const QString& column : _columns)
        if (now.data.value(column) != before.data.value(column)) changed << column;
    return changed;
}

QString RowHistoryDialog::describeVersion(int i) const {
    if (i < 0 || i >= _versions.size()) return {};
    const SyncService::RowVersion& v = _versions[i];
    QString text = QStringLiteral("Versión del %1").arg(whenOf(v.updatedAt));
    if (!v.author.isEmpty()) text += QStringLiteral(" por %1").arg(v.author);
    if (i == 0) text += QStringLiteral(", actual");
    if (v.deleted) text += QStringLiteral(", eliminada");
    const QStringList changed = changedColumns(i);
    if (!changed.isEmpty()) text += QStringLiteral(". Cambió: %1").arg(changed.join(QStringLiteral(", ")));
    return text;
}

// Repeats the conditions under which a button is made, because the method is public: the current
// version, a deleted one or an index outside the list does nothing and leaves the dialog open. The
// callback gets a reference into _versions, so it must copy the row if it needs it after the
// dialog has gone.
void RowHistoryDialog::restore(int i) {
    if (i <= 0 || i >= _versions.size() || _versions[i].deleted) return;
    if (_onRestore) _onRestore(_versions[i].row);
    AppDialog::closeSheetOf(this);
}
