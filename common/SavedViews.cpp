/*
 * Converts saved catalog views between SavedView structs and order-keeping JSON, and checks JSON a
 * client sends. The two directions meet in SavedView::toJson and SavedView::fromJson, which the
 * list functions call once per view. Reading is lenient and drops what it can't use, while
 * validate is strict and stops at the first problem with a Spanish message. Neither calls the
 * other, so a caller that wants the limits enforced has to run validate on the raw JSON before
 * reading it.
 */
#include "SavedViews.h"

#include "InputRules.h"

#include <QSet>

namespace views {

namespace {

// Shared by the lenient reader and the strict check, so a new mode added here is accepted by both;
// the message in validate lists the modes separately.
bool isMode(QStringView mode) {
    return mode == QLatin1String("cards") || mode == QLatin1String("table") ||
           mode == QLatin1String("gallery");
}

} // namespace

json::Object SavedView::toJson() const {
    // Append does no key lookup, which is fine because each key is written once; the order of
    // these calls is the order in the document.
    json::Object o;
    o.append("name", name);
    if (isDefault) o.append("default", true);
    if (!mode.isEmpty()) o.append("mode", mode);
    if (!filters.empty()) o.append("filters", json::Value(filters));
    if (!sorts.empty()) o.append("sorts", json::Value(sorts));
    if (!columns.isEmpty()) {
        json::Array a;
        a.reserve(size_t(columns.size()));
        for (const ViewColumn& c : columns) {
            json::Object col;
            col.append("name", c.name);
            // Width 0 means the default and is left out; fromJson gives 0 again for a missing
            // width.
            if (c.width > 0) col.append("width", c.width);
            a.emplace_back(std::move(col));
        }
        o.append("columns", json::Value(std::move(a)));
    }
    return o;
}

std::optional<SavedView> SavedView::fromJson(const json::Object& map) {
    SavedView v;
    v.name = map.value(u"name").toString();
    // A missing, non-string or empty name all arrive here as an empty string.
    if (v.name.isEmpty()) return std::nullopt;
    v.isDefault = map.value(u"default").toBool();
    // An unknown mode leaves the field empty, and toJson then omits it.
    if (const QString mode = map.value(u"mode").toString(); isMode(mode)) v.mode = mode;
    for (const json::Value& f : map.value(u"filters").toArray())
        if (f.isObject()) v.filters.push_back(f);
    for (const json::Value& s : map.value(u"sorts").toArray())
        if (s.isObject()) v.sorts.push_back(s);
    for (const json::Value& c : map.value(u"columns").toArray()) {
        const QString name = c.toObject().value(u"name").toString();
        if (name.isEmpty()) continue;
        const qint64 width = c.toObject().value(u"width").toInt();
        // Clamping happens in 64 bits before narrowing to int: 12000 becomes 10000 and -5 becomes
        // 0, the default width.
        v.columns << ViewColumn{name, int(std::clamp<qint64>(width, 0, kMaxColumnWidth))};
    }
    return v;
}

json::Array toJson(const QList<SavedView>& list) {
    json::Array a;
    a.reserve(size_t(list.size()));
    for (const SavedView& v : list)
        a.emplace_back(v.toJson());
    return a;
}

QList<SavedView> fromJson(const json::Array& array) {
    QList<SavedView> out;
    // A non-object item reads as an empty object, so it has no name and is skipped. Duplicate
    // names and several defaults pass through.
    for (const json::Value& v : array)
        if (auto view = SavedView::fromJson(v.toObject())) out << *view;
    return out;
}

std::optional<QString> validate(const json::Value& value) {
    const QString bad = QStringLiteral("Las vistas (views) deben ser una lista de vistas con nombre");
    if (value.isNull()) return std::nullopt;
    if (!value.isArray()) return bad;
    const json::Array& list = value.toArray();
    if (qsizetype(list.size()) > kMaxViews)
        return QStringLiteral("Un catálogo no puede tener más de %1 vistas").arg(kMaxViews);
    QSet<QString> names;
    int defaults = 0;
    for (const json::Value& item : list) {
        if (!item.isObject()) return bad;
        const json::Object& o = item.toObject();
        const json::Value* name = o.find(u"name");
        // Trimming only serves to refuse blank names. The uniqueness test below uses the untrimmed
        // text, so "Baratos" and "Baratos " count as two views.
        if (!name || !name->isString() || name->stringRef().trimmed().isEmpty() ||
            name->stringRef().size() > kMaxViewNameLength ||
            !rules::isStorable(name->stringRef(), rules::Lines::One))
            return QStringLiteral("Cada vista necesita un nombre de hasta %1 caracteres")
                .arg(kMaxViewNameLength);
        if (names.contains(name->stringRef()))
            return QStringLiteral("Hay dos vistas llamadas «%1»").arg(name->stringRef());
        names.insert(name->stringRef());
        if (const json::Value* d = o.find(u"default")) {
            if (!d->isBool())
                return QStringLiteral("«default» de la vista «%1» debe ser true o false")
                    .arg(name->stringRef());
            if (d->toBool()) ++defaults;
        }
        // The member may be absent, but a null or empty mode is refused when present.
        if (const json::Value* m = o.find(u"mode"); m && !(m->isString() && isMode(m->stringRef())))
            return QStringLiteral("El modo de la vista «%1» debe ser cards, table o gallery")
                .arg(name->stringRef());
        for (const char16_t* member : {u"filters", u"sorts", u"columns"}) {
            const json::Value* items = o.find(member);
            if (!items) continue;
            if (!items->isArray() || qsizetype(items->toArray().size()) > kMaxViewItems)
                return QStringLiteral("«%1» de la vista «%2» debe ser una lista de hasta %3 elementos")
                    .arg(QString::fromUtf16(member), name->stringRef())
                    .arg(kMaxViewItems);
            for (const json::Value& v : items->toArray()) {
                if (!v.isObject())
                    return QStringLiteral("«%1» de la vista «%2» debe ser una lista de objetos")
                        .arg(QString::fromUtf16(member), name->stringRef());
                const json::Value* column = v.toObject().find(u"column");
                // Filters and sorts name their column under "column", whereas entries of "columns"
                // use "name".
                if (QStringView(member) == u"columns") column = v.toObject().find(u"name");
                if (!column || !column->isString() ||
                    column->stringRef().size() > rules::kCatalogColumnNameMaxLength)
                    return QStringLiteral("Cada elemento de «%1» de la vista «%2» nombra una columna")
                        .arg(QString::fromUtf16(member), name->stringRef());
                // Checked in all three lists, not just "columns". Both 0 and kMaxColumnWidth pass;
                // a width held as a double doesn't.
                if (const json::Value* w = v.toObject().find(u"width");
                    w && !(w->isInt() && w->toInt() >= 0 && w->toInt() <= kMaxColumnWidth))
                    return QStringLiteral("El ancho de una columna de la vista «%1» no es válido")
                        .arg(name->stringRef());
            }
        }
    }
    // Needs the count from the whole list; an explicit false isn't counted, and having no default
    // is allowed.
    if (defaults > 1) return QStringLiteral("Solo una vista puede ser la predeterminada");
    return std::nullopt;
}

} // namespace views
