#pragma once

#include "services/ImageDecoder.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>
#include <optional>

class AppLoadingIndicator;

// A round picture of a stored file (a user's photo): a circle of the given
// radius and background colour. Without an address it shows the fallback
// text; while the picture loads, a loading indicator in a square whose side
// is the radius; then the picture clipped to the circle; after a failure the
// fallback text, or a broken-image symbol when there is none.
//
// A control asks for each address once: a failed load is tried again only
// when the address changes (or the control is made anew), never on a repaint.
class PresignedAvatar : public QWidget {
    Q_OBJECT
public:
    PresignedAvatar(std::optional<QString> address, int radius, const QColor& background,
                    std::optional<QString> fallbackText = std::nullopt, QWidget* parent = nullptr);

    // Shows another address (cards reuse their avatar).
    void setAddress(std::optional<QString> address);
    QString address() const { return _address; }
    void setFallbackText(std::optional<QString> text);
    void setBackgroundColor(const QColor& color);

    int radius() const { return _radius; }
    PictureState state() const { return _state; }
    // The decoded picture (device pixels) while loaded, else null.
    QImage picture() const { return _picture; }

    QSize sizeHint() const override { return {2 * _radius, 2 * _radius}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize deviceSize() const;
    void startLoad();
    void deliver(quint64 generation, std::optional<QImage> picture);
    void setState(PictureState state);
    void updateAccessibleName();

    QString _address;
    int _radius;
    QColor _background;
    std::optional<QString> _fallbackText;
    PictureState _state = PictureState::empty;
    QImage _picture;
    quint64 _generation = 0;
    AppLoadingIndicator* _spinner = nullptr;
};
