#pragma once

#include <QList>
#include <QWidget>

class AppIconButton;
class AppText;

enum class AppPageLeading { back, close };

struct AppPageScaffoldOptions {
    QString title{};
    QString subtitle{};
    AppPageLeading leading = AppPageLeading::back;
    bool toolbar = true;
    QList<QWidget*> toolbarActions{};
};

// A page: with the toolbar, a 52 px bar holding the leading button (only when
// there is a page beneath to return to), the title (one line, ellipsis) with
// the subtitle under it, and the actions, above the body; without it, the
// body alone. The background is `background` in both cases.
class AppPageScaffold : public QWidget {
    Q_OBJECT
public:
    AppPageScaffold(const AppPageScaffoldOptions& options, QWidget* body, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);
    QWidget* body() const { return _body; }
    QWidget* toolbar() const { return _toolbar; }
    AppIconButton* leadingButton() const { return _leading; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _refreshLeading();

    AppPageScaffoldOptions _options;
    QWidget* _body = nullptr;
    QWidget* _toolbar = nullptr;
    AppIconButton* _leading = nullptr;
    AppText* _title = nullptr;
    AppText* _subtitle = nullptr;
};
