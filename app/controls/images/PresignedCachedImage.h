#pragma once

#include "services/ImageDecoder.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

// A rectangular picture of a stored file (a catalog's thumbnail): the
// placeholder control while it loads, the error control when there is no
// address, the address may not be fetched or the load fails, and otherwise
// the picture scaled to cover the box (what exceeds it is cropped), smoothly.
// Without a width or height the box takes the size its layout gives it.
//
// A control asks for each address once: a failed load is tried again only
// when the address changes (or the control is made anew), never on a repaint.
class PresignedCachedImage : public QWidget {
    Q_OBJECT
public:
    // `placeholder` and `error` become children of the control; without them
    // it paints a quiet box, and a broken-image symbol for the error.
    PresignedCachedImage(QString address, std::optional<int> width = std::nullopt,
                         std::optional<int> height = std::nullopt, QWidget* placeholder = nullptr,
                         QWidget* error = nullptr, QWidget* parent = nullptr);

    // Shows another address (cards reuse their thumbnail).
    void setAddress(const QString& address);
    QString address() const { return _address; }

    PictureState state() const { return _state; }
    // The decoded picture (device pixels, the box's size) while loaded, else null.
    QImage picture() const { return _picture; }
    QWidget* placeholderWidget() const { return _placeholder; }
    QWidget* errorWidget() const { return _error; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QSize deviceSize() const;
    bool sizeKnown() const;
    void startLoad(bool keepPicture);
    void deliver(quint64 generation, std::optional<QImage> picture);
    void setState(PictureState state);

    QString _address;
    std::optional<int> _width;
    std::optional<int> _height;
    QPointer<QWidget> _placeholder;
    QPointer<QWidget> _error;
    PictureState _state = PictureState::empty;
    QImage _picture;
    QSize _requestedSize; // device size of the picture asked for last
    quint64 _generation = 0;
};
