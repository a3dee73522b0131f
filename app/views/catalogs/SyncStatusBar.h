#pragma once

#include "viewmodels/SyncStatus.h"

#include <QWidget>
#include <functional>

class AppButton;
class AppText;
class QLabel;

// One line under a catalog screen's title about sending changes: whether
// there is no link or the server does not answer, how many changes wait on
// this computer, and "Reintentar ahora"; while a large change (an import) goes
// up, how far it got and, where the screen allows it, "Cancelar envío".
// Hidden while the server answers and nothing waits.
class SyncStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit SyncStatusBar(std::function<void()> onRetry, std::function<void()> onCancel = {},
                           QWidget* parent = nullptr);

    void setStatus(const SyncStatus& status);
    // What the line says (also its accessible name); empty when hidden.
    QString text() const { return _textValue; }
    AppButton* retryButton() const { return _retry; }
    AppButton* cancelButton() const { return _cancel; }

private:
    QLabel* _icon = nullptr;
    AppText* _text = nullptr;
    AppButton* _retry = nullptr;
    AppButton* _cancel = nullptr;
    QString _textValue;
};
