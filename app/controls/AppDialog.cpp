/*
 * Builds dialogs and yes/no questions as plain widgets that are shown inside an AppSheet. Buttons
 * do not hold a result themselves: they find the sheet around their widget and close it with a
 * QVariant, which the task from showAppDialog then delivers. The confirm functions turn that
 * result into a bool, where anything but an explicit true counts as no. Both first look in a
 * shared queue of prepared answers, and when it has one they show nothing.
 */
#include "AppDialog.h"

#include "AppKeyboard.h"

#include "AppButton.h"
#include "AppSheet.h"
#include "AppText.h"
#include "theme/AppAppearance.h"
#include "theme/AppColors.h"
#include "theme/AppIcon.h"
#include "theme/AppTheme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
// Asks for the content's own size, so that the sheet is as large as the
// content and scrolls only when the window is too small for it.
class DialogScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    // Takes the largest of the content's hint, minimum hint and set minimum, and always adds the
    // scroll bar's width, so a bar that appears later does not cover or squeeze the content.
    // Content of 300 by 200 with no frame and a 12 px bar asks for 312 by 200.
    QSize sizeHint() const override {
        if (!widget()) return QScrollArea::sizeHint();
        const QSize content =
            widget()->sizeHint().expandedTo(widget()->minimumSizeHint()).expandedTo(widget()->minimumSize());
        const int f = 2 * frameWidth();
        return {content.width() + f + verticalScrollBar()->sizeHint().width(), content.height() + f};
    }
    // QScrollArea installs itself as event filter on its widget, so layout changes in the content
    // pass through here. Without updateGeometry the outer layout would keep the size hint from
    // before the content grew or shrank.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
    // The width may not shrink, as the horizontal bar is switched off. The height may go down to
    // 120, or to the content's own height if that is less: 500 gives 120, 80 gives 80.
    QSize minimumSizeHint() const override {
        if (!widget()) return QScrollArea::minimumSizeHint();
        return {sizeHint().width(), qMin(sizeHint().height(), 120)};
    }
};

// Destructive is tested first, so an action with both flags, as confirm can create, gets the red
// button.
AppButtonVariant variantFor(const AppDialogAction& a) {
    if (a.destructive) return AppButtonVariant::destructive;
    if (a.primary) return AppButtonVariant::primary;
    return AppButtonVariant::text;
}
} // namespace

AppDialog::AppDialog(const QString& title, QWidget* content, const QList<AppDialogAction>& actions,
                     bool scrollable, QWidget* parent)
    : QWidget(parent)
    , _content(content) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(14);
    if (!title.isEmpty()) {
        auto* titleText = new AppText(title, AppTextStyle::headline, this);
        titleText->setWordWrap(true);
        column->addWidget(titleText);
        setAccessibleName(title);
    }
    if (_content) {
        if (scrollable) {
            auto* scroll = new DialogScrollArea(this);
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidgetResizable(true);
            scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            scroll->viewport()->setAutoFillBackground(false);
            scroll->setWidget(_content);
            _content->setAutoFillBackground(false); // setWidget turned it on
            scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
            column->addWidget(scroll, 1);
        } else {
            column->addWidget(_content, 1);
        }
    }
    if (!actions.isEmpty()) {
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        row->addStretch(1);
        for (const AppDialogAction& a : actions) {
            // An action without a callback gives a disabled button, which stays so until someone
            // calls setAction on it.
            auto* button = new AppButton(a.label, a.action, {}, variantFor(a), AppButtonSize::regular, this);
            row->addWidget(button);
            // The cancel button is recognised by its label alone; one with another text does not
            // get this property.
            if (a.label == QLatin1String("Cancelar") || a.label == QLatin1String("Cerrar"))
                button->setProperty(appCancelProperty, true);
            // Kept in the order of `actions`; confirm relies on this when it picks buttons 0 and
            // 1.
            _buttons << button;
        }
        column->addSpacing(4);
        column->addLayout(row);
    }
}

void AppDialog::closeDialog(const QVariant& result) {
    closeSheetOf(this, result);
}

// Does nothing when the widget is not inside a sheet.
void AppDialog::closeSheetOf(const QWidget* widget, const QVariant& result) {
    if (AppSheet* sheet = AppSheet::of(widget)) sheet->closeWith(result);
}

// The returned alert has no parent yet and must be put in a sheet for its buttons to have an
// effect. They close that sheet with true or false, the two values answerOf understands.
QWidget* AppDialog::buildConfirmAlert(const QString& confirmLabel, const QString& message,
                                      const QString& title, bool destructive) {
    auto* alert = new QWidget();
    alert->setAccessibleName(title);
    auto* column = new QVBoxLayout(alert);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(0);
    alert->setFixedWidth(300);

    auto* icon = new QLabel(alert);
    icon->setFixedSize(56, 56);
    auto paintIcon = [icon, destructive] {
        const AppColors c = AppColors::of(icon);
        const AppIcon kind = destructive ? AppIconKind::warningTriangle : AppIconKind::questionCircle;
        icon->setPixmap(
            kind.pixmap(56, destructive ? c.warning : c.textSecondary, icon->devicePixelRatioF()));
    };
    paintIcon();
    // The pixmap has its colours painted in, so it has to be drawn again for a new appearance.
    followAppearance(icon, paintIcon);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(12);

    auto* titleText = new AppText(title, AppTextStyle::headline, alert);
    titleText->setAlignment(Qt::AlignCenter);
    titleText->setWordWrap(true);
    column->addWidget(titleText);
    column->addSpacing(6);
    auto* messageText = new AppText(message, AppTextStyle::small, alert);
    messageText->setAlignment(Qt::AlignCenter);
    messageText->setWordWrap(true);
    column->addWidget(messageText);
    column->addSpacing(18);

    // The lambdas can hold the bare `alert` pointer because both buttons are its children and do
    // not outlive it.
    auto* confirm = new AppButton(
        confirmLabel, [alert] { closeSheetOf(alert, true); }, {}, AppButtonVariant::primary,
        AppButtonSize::large, alert);
    confirm->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* cancel = new AppButton(
        QStringLiteral("Cancelar"), [alert] { closeSheetOf(alert, false); }, {}, AppButtonVariant::secondary,
        AppButtonSize::large, alert);
    cancel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(confirm);
    column->addSpacing(8);
    column->addWidget(cancel);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    if (destructive) withDestructiveAccent(alert);
    return alert;
}

namespace {
// Closing without a result gives an invalid QVariant, and that reads as false. The type test also
// stops other values, such as a non-zero number, from being converted to true.
QCoro::Task<bool> answerOf(QCoro::Task<QVariant> shown) {
    const QVariant result = co_await std::move(shown);
    co_return result.typeId() == QMetaType::Bool&& result.toBool();
}

// Wraps a known answer in a task, so callers await a queued answer just as they await a real one.
QCoro::Task<bool> answered(bool answer) {
    co_return answer;
}

// Answers queued by tests for the next questions, oldest first.
QList<bool>& queuedAnswers() {
    static QList<bool> answers;
    return answers;
}
} // namespace

void AppDialog::answerNextConfirmForTests(bool answer) {
    queuedAnswers().append(answer);
}

void AppDialog::clearConfirmAnswersForTests() {
    queuedAnswers().clear();
}

QCoro::Task<bool> AppDialog::confirm(QWidget* context, const QString& confirmLabel, const QString& message,
                                     const QString& title, bool destructive) {
    // Each question takes one answer from the front: with true and false queued, the first confirm
    // gives true, the second false, and the third shows a dialog.
    if (!queuedAnswers().isEmpty()) return answered(queuedAnswers().takeFirst());
    QWidget* alert = buildConfirmAlert(confirmLabel, message, title, destructive);
    // The factory hands out the one alert built above, so it is good for a single showing.
    return answerOf(showAppDialog(
        context, [alert] { return alert; }, true));
}

// Takes over `content`: it becomes part of the dialog, or is deleted here when a queued answer is
// used. Callers must not touch it afterwards in either case.
QCoro::Task<bool> AppDialog::confirm(QWidget* context, const QString& confirmLabel, QWidget* content,
                                     const QString& title, bool destructive) {
    if (!queuedAnswers().isEmpty()) {
        delete content;
        return answered(queuedAnswers().takeFirst());
    }
    AppDialogAction cancel;
    cancel.label = QStringLiteral("Cancelar");
    AppDialogAction confirm;
    confirm.label = confirmLabel;
    confirm.primary = true;
    confirm.destructive = destructive;
    // The callbacks need the finished dialog, so it is built first with two disabled buttons, and
    // the setAction calls below enable them.
    auto* dialog = new AppDialog(title, content, {cancel, confirm}, true);
    // Becomes null when the dialog is destroyed, which turns a late callback into a no-op.
    QPointer<AppDialog> guard(dialog);
    dialog->actionButtons().at(0)->setObjectName(QStringLiteral("cancelButton"));
    dialog->actionButtons().at(0)->setAction([guard] {
        if (guard) guard->closeDialog(false);
    });
    dialog->actionButtons().at(1)->setObjectName(QStringLiteral("confirmButton"));
    dialog->actionButtons().at(1)->setAction([guard] {
        if (guard) guard->closeDialog(true);
    });
    return answerOf(showAppDialog(
        context, [dialog] { return dialog; }, true));
}
