#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace viewers {

// An A4 document of `pages` pages, each with a black band across its upper
// third and its number written below it.
inline QByteArray writePdf(int pages) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(72);
    writer.setTitle(QStringLiteral("Documento de prueba"));
    QPainter painter(&writer);
    QFont font = painter.font();
    font.setPointSize(28);
    painter.setFont(font);
    for (int page = 0; page < pages; ++page) {
        if (page > 0) writer.newPage();
        const QRect area = painter.viewport();
        painter.fillRect(QRect(0, 0, area.width(), area.height() / 3), Qt::black);
        painter.drawText(QRect(0, area.height() / 3, area.width(), 200), Qt::AlignCenter,
                         QStringLiteral("Página %1").arg(page + 1));
    }
    painter.end();
    return bytes;
}

} // namespace viewers
