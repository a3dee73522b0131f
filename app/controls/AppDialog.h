#pragma once

#include <QCoroTask>
#include <QList>
#include <QVariant>
#include <QWidget>
#include <functional>

class AppButton;

// One button of a dialog. Destructive gives a red push button, primary a push
// button in the accent colour, anything else a plain text button. Without an
// action the button is disabled.
struct AppDialogAction {
    QString label{};
    std::function<void()> action{};
    bool primary = false;
    bool destructive = false;
};

// The frame of every dialog, shown as a sheet (see showAppDialog): the title,
// the content (in a scrolling area when scrollable) and the actions in one
// right-aligned row, 8 px apart.
class AppDialog : public QWidget {
    Q_OBJECT
public:
    AppDialog(const QString& title, QWidget* content, const QList<AppDialogAction>& actions,
              bool scrollable = false, QWidget* parent = nullptr);

    QWidget* content() const { return _content; }
    QList<AppButton*> actionButtons() const { return _buttons; }
    // Closes the sheet this dialog is shown in, with `result`.
    void closeDialog(const QVariant& result = {});
    // Closes the sheet holding `widget`, with `result`.
    static void closeSheetOf(const QWidget* widget, const QVariant& result = {});

    // Asks a yes/no question in an alert: true only when the confirm button
    // is pressed; "Cancelar", Escape, a click outside or the window going
    // away answer false. A destructive question shows a warning icon and a
    // red confirm button.
    static QCoro::Task<bool> confirm(QWidget* context, const QString& confirmLabel, const QString& message,
                                     const QString& title, bool destructive = false);
    // The same question with `content` (a list, a form) under the title in a
    // scrolling dialog, with "Cancelar" and the confirm label; the dialog
    // owns `content` (deleted also when a test answers in its place).
    static QCoro::Task<bool> confirm(QWidget* context, const QString& confirmLabel, QWidget* content,
                                     const QString& title, bool destructive = false);
    // Test seam: the next confirm() answers `answer` at once, without showing
    // anything (several calls queue their answers in order).
    static void answerNextConfirmForTests(bool answer);
    static void clearConfirmAnswersForTests();
    // Builds the alert that confirm() shows (for callers that present it themselves).
    static QWidget* buildConfirmAlert(const QString& confirmLabel, const QString& message,
                                      const QString& title, bool destructive);

private:
    QWidget* _content = nullptr;
    QList<AppButton*> _buttons;
};
