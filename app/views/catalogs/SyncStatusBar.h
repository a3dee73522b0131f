#pragma once

#include "viewmodels/SyncStatus.h"

#include <QWidget>
#include <functional>

class AppButton;
class AppText;
class QLabel;

// One line under a catalog screen's title about sending changes: whether
// there is no link or the server does not answer, how many changes wait on
// this computer, and "Reintentar ahora". Hidden while the server answers and
// nothing waits.
class SyncStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit SyncStatusBar(std::function<void()> onRetry, QWidget* parent = nullptr);

    void setStatus(const SyncStatus& status);
    // What the line says (also its accessible name); empty when hidden.
    QString text() const { return _textValue; }
    AppButton* retryButton() const { return _retry; }

private:
    QLabel* _icon = nullptr;
    AppText* _text = nullptr;
    AppButton* _retry = nullptr;
    QString _textValue;
};
