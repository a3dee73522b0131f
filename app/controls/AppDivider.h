#pragma once

#include <QWidget>

// A one-pixel horizontal line in the `border` token, between parts of a page or a form.
class AppDivider : public QWidget {
    Q_OBJECT
public:
    explicit AppDivider(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {1, 1}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};
