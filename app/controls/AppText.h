#pragma once

#include "theme/AppColors.h"
#include "theme/AppTheme.h"

#include <QLabel>
#include <functional>

// A label coloured with a token that follows the theme in effect. With a
// maximum number of lines the text wraps up to that many lines and ends with
// an ellipsis when it does not fit.
class AppText : public QLabel {
    Q_OBJECT
public:
    using ColorRole = std::function<QColor(const AppColors&)>;

    explicit AppText(const QString& text = {}, AppTextStyle style = AppTextStyle::body,
                     QWidget* parent = nullptr);

    // The token to draw with (textPrimary unless set).
    void setColorRole(ColorRole role);
    void setStyle(AppTextStyle style);
    // 0: no limit (plain word wrap decided by the caller); 1: one line, cut with an ellipsis.
    void setMaximumLines(int lines);
    int maximumLines() const { return _maxLines; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

    static ColorRole primary();
    static ColorRole secondary();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void _refreshColor();

    ColorRole _role;
    int _maxLines = 0;
};
