/*
 * Holds the list of keys the application answers to and shows it in a modal-style dialog.
 * showKeyboardShortcuts() first looks for a copy of the dialog that is already open, then hands a
 * builder function to showAppDialog(), which runs in a detached coroutine. The builder walks the
 * table from keyboardShortcuts() and lays it out as a two-column grid under bold section headings.
 * The dialog's object name links the two halves: the builder sets it and the check for an open
 * copy looks for it.
 */
#include "KeyboardShortcutsDialog.h"

#include "controls/AppDialog.h"
#include "controls/AppSheet.h"
#include "controls/AppText.h"
#include "utils/Async.h"

#include <QGridLayout>
#include <QPointer>
#include <QVBoxLayout>

// The order of the entries carries meaning. An entry with an empty `where` belongs to the last
// section named above it, so "F1" falls under "En toda la aplicación". Moving such an entry, or
// putting a new one after another section's rows, changes the heading it appears under. The text
// here is descriptive and binds no keys: a shortcut changed elsewhere has to be changed here by
// hand.
const QList<KeyboardShortcut>& keyboardShortcuts() {
    // Built on the first call and kept until the program ends, so the reference handed out stays
    // valid for callers.
    static const QList<KeyboardShortcut> table{
        {QStringLiteral("En toda la aplicación"), QStringLiteral("Tab / Mayús+Tab"),
         QStringLiteral("Pasar al control siguiente o al anterior")},
        {QString(), QStringLiteral("Intro o Espacio"),
         QStringLiteral("Pulsar el botón, la fila o la tarjeta con el foco")},
        {QString(), QStringLiteral("Escape"),
         QStringLiteral("Cerrar el diálogo abierto; sin diálogo, volver a la pantalla anterior")},
        {QString(), QStringLiteral("Ctrl+1, Ctrl+2, Ctrl+3"),
         QStringLiteral("Ir a Catálogos, Perfil o Administración")},
        {QString(), QStringLiteral("F1"), QStringLiteral("Mostrar estos atajos")},
        {QStringLiteral("Catálogos"), QStringLiteral("Ctrl+N"), QStringLiteral("Crear un catálogo")},
        {QString(), QStringLiteral("Ctrl+F"), QStringLiteral("Buscar")},
        {QString(), QStringLiteral("F5"), QStringLiteral("Actualizar la lista")},
        {QStringLiteral("Un catálogo"), QStringLiteral("Ctrl+N"), QStringLiteral("Añadir una fila")},
        {QString(), QStringLiteral("Flechas e Intro"), QStringLiteral("Elegir una fila y abrirla")},
        {QString(), QStringLiteral("Izquierda / Derecha, Intro"),
         QStringLiteral("Pasar por los botones y archivos de la tarjeta elegida y pulsar uno")},
        {QString(), QStringLiteral("Suprimir"), QStringLiteral("Eliminar la fila elegida (en modo edición)")},
        {QString(), QStringLiteral("Ctrl+Z / Ctrl+Mayús+Z o Ctrl+Y"),
         QStringLiteral("Deshacer o rehacer un cambio de fila")},
        {QString(), QStringLiteral("Ctrl+H"), QStringLiteral("Historial de la fila elegida")},
        {QString(), QStringLiteral("Tecla de menú o Mayús+F10"),
         QStringLiteral("Acciones de la fila, la celda o la columna elegida (historial, conflicto, "
                        "tipo de columna)")},
        {QStringLiteral("Tabla de filas"), QStringLiteral("Flechas, Tab / Mayús+Tab"),
         QStringLiteral("Pasar de celda en celda")},
        {QString(), QStringLiteral("Intro o F2; escribir"),
         QStringLiteral("Editar la celda; Escape la deja como estaba")},
        {QString(), QStringLiteral("Mayús+flechas"), QStringLiteral("Elegir un rango de celdas")},
        {QString(), QStringLiteral("Ctrl+C / Ctrl+X / Ctrl+V"),
         QStringLiteral("Copiar, cortar o pegar un rango (texto separado por tabuladores)")},
        {QString(), QStringLiteral("Suprimir"), QStringLiteral("Vaciar las celdas elegidas")},
        {QString(), QStringLiteral("Ctrl+Intro"), QStringLiteral("Abrir la fila en el editor de filas")},
        {QString(), QStringLiteral("Ctrl+Tab"), QStringLiteral("Salir de la tabla")},
        {QStringLiteral("Galería"), QStringLiteral("Flechas, Inicio / Fin"),
         QStringLiteral("Pasar de tarjeta en tarjeta")},
        {QString(), QStringLiteral("Intro / Espacio"), QStringLiteral("Abrir la fila o su imagen")},
        {QStringLiteral("Editor de filas"), QStringLiteral("Intro"),
         QStringLiteral("Pasar al campo siguiente; en el último, guardar")},
        {QString(), QStringLiteral("Ctrl+S"), QStringLiteral("Guardar la fila")},
        {QStringLiteral("Backups"), QStringLiteral("F5"), QStringLiteral("Recargar la lista")},
        {QString(), QStringLiteral("Tecla de menú o Mayús+F10"),
         QStringLiteral("Acciones del backup elegido (restaurar, ver detalles, eliminar)")},
        {QStringLiteral("Visor de archivos"), QStringLiteral("Ctrl++ / Ctrl+- / Ctrl+0"),
         QStringLiteral("Acercar, alejar o volver al tamaño inicial")},
        {QString(), QStringLiteral("Re Pág / Av Pág"), QStringLiteral("Página anterior o siguiente")},
        {QString(), QStringLiteral("Espacio, ← y →"),
         QStringLiteral("Reproducir o pausar, retroceder o avanzar 5 s")},
    };
    return table;
}

// Returns at once, before the dialog is closed, and does nothing without a context widget. The
// context also selects which open sheets are searched for an existing copy.
void showKeyboardShortcuts(QWidget* context) {
    if (!context) return;
    // One at a time: F1 again over the open dialog does nothing.
    for (AppSheet* sheet : AppSheet::openSheets(context))
        if (sheet->content() && sheet->content()->objectName() == QLatin1String("keyboardShortcuts")) return;
    // The widgets are created inside this function and not here, so nothing is left without an
    // owner when the early return above is taken. It captures nothing and can outlive this call.
    const std::function<QWidget*()> build = [] {
        auto* content = new QWidget;
        auto* grid = new QGridLayout(content);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(16);
        grid->setVerticalSpacing(6);
        // Next free grid row. The first entry has a section name, so its heading takes row 0 and
        // its keys and text row 1; the second entry has none and goes straight to row 2.
        int row = 0;
        for (const KeyboardShortcut& s : keyboardShortcuts()) {
            if (!s.where.isEmpty()) {
                auto* heading = new AppText(s.where, AppTextStyle::body);
                QFont f = heading->font();
                f.setBold(true);
                heading->setFont(f);
                // The heading spans both columns and moves `row` on, so the keys below it start on
                // a line of their own.
                grid->addWidget(heading, row++, 0, 1, 2);
            }
            auto* keys = new AppText(s.keys, AppTextStyle::body);
            auto* what = new AppText(s.what, AppTextStyle::body);
            what->setWordWrap(true);
            // A screen reader gets the pair as one phrase, for example "F1: Mostrar estos atajos",
            // because the two labels are otherwise unrelated widgets.
            keys->setAccessibleName(s.keys + QStringLiteral(": ") + s.what);
            // Aligned to the top so the keys stay level with the first line of a description that
            // wraps.
            grid->addWidget(keys, row, 0, Qt::AlignTop);
            grid->addWidget(what, row, 1);
            ++row;
        }
        // Spare width goes to the descriptions, which wrap; the key column keeps the width its
        // text needs.
        grid->setColumnStretch(1, 1);
        auto* dialog = new AppDialog(QStringLiteral("Atajos de teclado"), content,
                                     {AppDialogAction{QStringLiteral("Cerrar"),
                                                      [content] { AppDialog::closeSheetOf(content); }, true}},
                                     true);
        // Must match the name compared in the search for an open dialog above; if the two differ,
        // pressing F1 repeatedly would stack copies.
        dialog->setObjectName(QStringLiteral("keyboardShortcuts"));
        dialog->setAccessibleName(QStringLiteral("Atajos de teclado"));
        return static_cast<QWidget*>(dialog);
    };
    // The coroutine lambda takes its data as parameters and captures nothing: parameters are
    // copied into the coroutine frame, while the lambda object itself is gone once this statement
    // ends. The QPointer turns null if the context widget is destroyed in the meantime.
    startDetached(
        [](QPointer<QWidget> on, std::function<QWidget*()> builder) -> QCoro::Task<void> {
            co_await showAppDialog(on, builder);
        }(QPointer<QWidget>(context), build),
        QStringLiteral("atajos de teclado"));
}
