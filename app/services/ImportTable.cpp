#include "ImportTable.h"

#include <QSet>

ImportTable::ImportTable() {
    _textEnd.push_back(0); // text 0: the empty text
    _rowStart.push_back(0);
}

quint32 ImportTable::endText() {
    const quint32 start = _textEnd.back();
    if (qsizetype(_bytes.size()) == qsizetype(start)) return 0;
    if (_bytes.size() > qsizetype(0xFFFFFFF0u))
        throw ImportError(QStringLiteral("El archivo es demasiado grande para importarlo"));
    _textEnd.push_back(quint32(_bytes.size()));
    return quint32(_textEnd.size() - 1);
}

qsizetype ImportTable::pendingTextLength() const {
    const quint32 start = _textEnd.back();
    return utf16LengthOfUtf8(_bytes.constData() + start, _bytes.size() - start);
}

void ImportTable::discardPendingText() {
    _bytes.truncate(_textEnd.back());
}

QString ImportTable::text(quint32 index) const {
    if (index == 0 || index >= _textEnd.size()) return QString();
    const quint32 start = _textEnd[index - 1];
    return QString::fromUtf8(_bytes.constData() + start, qsizetype(_textEnd[index] - start));
}

QString ImportTable::cell(qsizetype row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || size_t(column) >= sourceColumns.size())
        return QString();
    const int source = sourceColumns[size_t(column)];
    const quint32 begin = _rowStart[size_t(row)];
    const quint32 end = _rowStart[size_t(row) + 1];
    if (source < 0 || quint32(source) >= end - begin) return QString();
    return text(_cells[begin + quint32(source)]);
}

bool ImportTable::cellIsEmpty(qsizetype row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || size_t(column) >= sourceColumns.size()) return true;
    const int source = sourceColumns[size_t(column)];
    const quint32 begin = _rowStart[size_t(row)];
    const quint32 end = _rowStart[size_t(row) + 1];
    return source < 0 || quint32(source) >= end - begin || _cells[begin + quint32(source)] == 0;
}

qsizetype ImportTable::memoryUse() const {
    return _bytes.capacity() +
           qsizetype((_textEnd.capacity() + _cells.capacity() + _rowStart.capacity()) * 4);
}

void ImportTable::reserve(qsizetype bytes, qsizetype texts, qsizetype cells, qsizetype rows) {
    constexpr qsizetype kCap = qsizetype(1) << 30;
    _bytes.reserve(std::min(bytes, kCap));
    _textEnd.reserve(size_t(std::min(texts + 1, kCap / 4)));
    _cells.reserve(size_t(std::min(cells, kCap / 4)));
    _rowStart.reserve(size_t(std::min(rows + 1, kCap / 4)));
}

qsizetype utf16LengthOfUtf8(const char* data, qsizetype size) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if ((c & 0xC0) != 0x80) n += c >= 0xF0 ? 2 : 1; // a lead byte or ASCII
    }
    return n;
}

void ImportTable::setHeader(const QStringList& raw, const std::vector<bool>& coveredByMerge,
                            const std::vector<bool>& columnHasData) {
    header.clear();
    sourceColumns.clear();
    QSet<QString> used;
    QString mergedName;
    int mergedCount = 0;
    const qsizetype width = std::max<qsizetype>(raw.size(), qsizetype(columnHasData.size()));
    for (qsizetype i = 0; i < width; ++i) {
        QString name = i < raw.size() ? raw[i].trimmed() : QString();
        const bool covered = size_t(i) < coveredByMerge.size() && coveredByMerge[size_t(i)];
        const bool hasData = size_t(i) < columnHasData.size() && columnHasData[size_t(i)];
        if (name.isEmpty() && !hasData) continue;
        if (name.isEmpty() && covered && !mergedName.isEmpty()) {
            name = QStringLiteral("%1 (%2)").arg(mergedName).arg(++mergedCount);
        } else if (name.isEmpty()) {
            name = QStringLiteral("Columna %1").arg(i + 1);
        }
        if (!covered) {
            mergedName = name;
            mergedCount = 1;
        }
        if (used.contains(name)) {
            int k = 2;
            while (used.contains(QStringLiteral("%1 (%2)").arg(name).arg(k)))
                ++k;
            name = QStringLiteral("%1 (%2)").arg(name).arg(k);
        }
        used.insert(name);
        header << name;
        sourceColumns.push_back(int(i));
    }
}
