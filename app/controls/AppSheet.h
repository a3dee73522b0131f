#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <functional>

class QVariantAnimation;

// Set on a sheet's content to a QSize: the sheet grows with its window up to
// that size (at most 60 % of the window's width and 85 % of its height).
inline constexpr char appSheetGrowsToProperty[] = "appSheetGrowsTo";

// A modal sheet over a window: a dimmed cover over the whole window with the
// content in a panel that slides in over 100 ms (decelerating). Clicks on the
// cover and Escape close it without a result when it is dismissible; focus
// stays inside the sheet while it is open. A sheet closes once, with the
// value given to closeWith (an invalid QVariant means "no result").
class AppSheet : public QWidget {
    Q_OBJECT
public:
    // Shows `content` as a sheet over the window of `context` (nothing, and
    // `content` is deleted, without a context).
    static AppSheet* present(QWidget* context, QWidget* content, bool dismissOnOutsideClick = true);
    // The sheet holding `widget`, if any.
    static AppSheet* of(const QWidget* widget);
    // The open sheets of the window of `context`, bottom first.
    static QList<AppSheet*> openSheets(const QWidget* context);
    // Closes every sheet of the window of `context` without a result.
    static void closeAll(const QWidget* context);

    ~AppSheet() override;

    void closeWith(const QVariant& result = {});
    bool isClosed() const { return _closed; }
    QWidget* content() const { return _content; }
    QWidget* panel() const { return _panel; }
    bool isDismissible() const { return _dismissible; }
    bool isAnimating() const;

signals:
    // Once, when the sheet closes (also when its window goes away first).
    void finished(const QVariant& result);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppSheet(QWidget* window, QWidget* content, bool dismissible);
    void _layoutPanel(bool animate);
    QRect _panelTarget() const;
    void _keepFocusInside(QWidget* focused);

    QWidget* _window = nullptr;
    QWidget* _panel = nullptr;
    QWidget* _content = nullptr;
    bool _dismissible = true;
    bool _closed = false;
    QPointer<QWidget> _previousFocus;
    QVariantAnimation* _slide = nullptr;
};

// Shows what `builder` returns (as a rule an AppDialog) as a sheet over the
// window of `context` and completes with the value the sheet is closed with
// (an invalid QVariant when it was dismissed). Never waits for a window that
// has gone away: the sheet then completes without a result.
QCoro::Task<QVariant> showAppDialog(QWidget* context, std::function<QWidget*()> builder,
                                    bool dismissOnOutsideClick = true);
