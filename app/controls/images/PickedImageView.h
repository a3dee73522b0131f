#pragma once

#include "utils/PickedFile.h"

#include <QImage>
#include <QWidget>

// A picture picked on disk and not yet uploaded, shown at a fixed size before
// saving: read and scaled off the UI thread, drawn to cover its box, in a
// circle (profile photos) or a rounded square (catalog pictures).
class PickedImageView : public QWidget {
    Q_OBJECT
public:
    enum class Shape { circle, roundedSquare };

    PickedImageView(const PickedFile& file, int side, Shape shape, const QString& accessibleName,
                    QWidget* parent = nullptr);

    // The decoded picture, once read (null until then, or when the file is no picture).
    QImage image() const { return _image; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Shape _shape;
    QImage _image;
};
