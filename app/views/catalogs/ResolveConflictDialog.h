#pragma once

#include "models/Catalog.h"

#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

class QButtonGroup;
class QLineEdit;

// "Resolver conflicto": the fields of a row that this computer and the server
// changed differently, side by side ("Tu versión" / "Versión del servidor",
// with the value both started from); the user keeps either or types a third
// value. A row deleted here while it was changed elsewhere offers to keep it
// or delete it. The row shown is the server's; what is chosen is saved as an
// ordinary change of it.
class ResolveConflictDialog : public QWidget {
    Q_OBJECT
public:
    // `data` is the chosen row; nullopt when the user chose to delete it.
    using Callback = std::function<void(const std::optional<OrderedStringMap>& data)>;

    ResolveConflictDialog(CatalogRow row, json::Array conflicts, Callback onResolve,
                          QWidget* parent = nullptr);

    // One conflicting field of "Data": which value the user keeps.
    enum class Choice { yours, theirs, other };
    int fieldCount() const { return int(_fields.size()); }
    QString fieldName(int i) const { return _fields[i].column; }
    void choose(int i, Choice choice, const QString& otherValue = {});
    void chooseDeletion(bool deleteRow);
    // The row with the choices made so far; nullopt when deleting.
    std::optional<OrderedStringMap> result() const;
    void save();

private:
    struct Field {
        QString column;
        QString yours;
        QString theirs;
        QButtonGroup* group = nullptr;
        QLineEdit* other = nullptr;
    };
    CatalogRow _row;
    Callback _onResolve;
    QList<Field> _fields;
    QButtonGroup* _deletion = nullptr; // when the conflict is a refused delete
};
