// Shows every shared control in the light or dark appearance, optionally
// saving a picture of the window and quitting (used for the screenshots).
//
//   orquel-gallery [--dark] [--scene controls|dialog|confirm|menu|import|icons] [--screenshot file.png]

#include "PluginRegistry.h"
#include "SystemAppearancePlugin.h"
#include "controls/AppBadge.h"
#include "controls/AppBusySwitcher.h"
#include "controls/AppButton.h"
#include "controls/AppCard.h"
#include "controls/AppCheckboxTile.h"
#include "controls/AppDialog.h"
#include "controls/AppEmptyState.h"
#include "controls/AppForm.h"
#include "controls/AppIconButton.h"
#include "controls/AppInlineMessage.h"
#include "controls/AppListRow.h"
#include "controls/AppLoadingIndicator.h"
#include "controls/AppPageScaffold.h"
#include "controls/AppPageStack.h"
#include "controls/AppSearchField.h"
#include "controls/AppSegmentedControl.h"
#include "controls/AppSheet.h"
#include "controls/AppSnackBar.h"
#include "controls/AppSwitchTile.h"
#include "controls/AppText.h"
#include "controls/AppTextController.h"
#include "controls/AppTextField.h"
#include "theme/AppAppearance.h"
#include "theme/AppColors.h"
#include "theme/AppIcon.h"
#include "theme/AppTranslations.h"
#include "views/catalogs/ImportPreviewDialog.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

namespace {

// Stacks a small heading over body and returns the box. The layout's addWidget makes both children
// of box, but box itself has no parent yet, so the caller must put it in a layout or it is never
// freed. The title is upper-cased here, which lets callers pass it in normal case.
QWidget* section(const QString& title, QWidget* body) {
    auto* box = new QWidget();
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* heading = new AppText(title.toUpper(), AppTextStyle::small);
    // The font is changed on a copy and set back, so the heading keeps the family and size of the
    // small style and differs only in weight and letter spacing.
    QFont f = heading->font();
    f.setWeight(QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    heading->setFont(f);
    heading->setColorRole(AppText::secondary());
    column->addWidget(heading);
    column->addWidget(body);
    return box;
}

// Lines widgets up from the left in the order given and takes them over as children of the
// returned box. Used for buttons, badges and the trailing icons of a list row, which want
// different spacing, hence the parameter.
QWidget* row(std::initializer_list<QWidget*> widgets, int spacing = 10) {
    auto* box = new QWidget();
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    // Centring vertically keeps each widget at its own height; without an alignment the layout
    // would offer shorter ones the full height of the row.
    for (QWidget* w : widgets)
        layout->addWidget(w, 0, Qt::AlignVCenter);
    // The stretch at the end takes up the spare width. Without it the layout would share that
    // width among the widgets and spread them apart.
    layout->addStretch(1);
    return box;
}

// The vertical counterpart of row. It sets no alignment and adds no stretch, so every widget gets
// the full width of the column, which the text fields and cards rely on.
QWidget* column(std::initializer_list<QWidget*> widgets, int spacing = 12) {
    auto* box = new QWidget();
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* w : widgets)
        layout->addWidget(w);
    return box;
}

// A field validator: a returned text is the error to show, nullopt means the value is accepted. An
// absent and an empty value get the same message, and !v is tested first so that v-> is never used
// on an empty optional. The format check is only for an @: "ana.orquel.es" is turned down, "ana@"
// would pass.
std::optional<QString> requiredEmail(const std::optional<QString>& v) {
    if (!v || v->isEmpty()) return QString("El email es requerido");
    if (!v->contains('@')) return QString("Por favor ingresa un email válido");
    return std::nullopt;
}

// Builds the sections for buttons, badges, fields, segmented control and tiles, and returns them
// as one column. The owner is needed only for the text controller of the search field.
QWidget* leftColumn(QObject* owner) {
    // A copy of the colours as they are now, handed on to the badges. This is why main sets the
    // brightness before it builds any page.
    const AppColors c = AppColors::of(nullptr);
    // Each variant appears with an action that does nothing and, for some, with {} in its place,
    // so a control that was given no action can be compared with one that was.
    auto* buttons = column({
        row({new AppButton(
                 "Guardar", [] {}, AppIconKind::check),
             new AppButton(
                 "Cancelar", [] {}, {}, AppButtonVariant::secondary),
             new AppButton(
                 "Eliminar", [] {}, AppIconKind::trash, AppButtonVariant::destructive),
             new AppButton("Entrar", {})}),
        row({new AppButton(
                 "¿Olvidaste tu contraseña?", [] {}, {}, AppButtonVariant::text, AppButtonSize::small),
             new AppButton(
                 "Contacto", [] {}, AppIconKind::mail, AppButtonVariant::text),
             new AppButton("Sin acción", {}, {}, AppButtonVariant::text),
             new AppIconButton(
                 AppIconKind::edit, "Editar catálogo", [] {}, AppAppearance::instance().accentColor()),
             new AppIconButton(
                 AppIconKind::trash, "Eliminar catálogo", [] {}, AppColors::of(nullptr).danger),
             new AppIconButton(AppIconKind::sync, "Sincronizar", [] {}),
             new AppIconButton(AppIconKind::filter, "Búsqueda avanzada", {})}),
    });
    // A spacing of 8 instead of the default 10, since badges are smaller than buttons.
    auto* badges =
        row({new AppBadge("Admin", c.warning, AppIconKind::gear),
             new AppBadge("Activo", c.success, AppIconKind::checkCircle), new AppBadge("Inactivo", c.danger),
             new AppBadge("Eliminación en 15 días", c.danger, AppIconKind::trash)},
            8);

    // The layout is created on the form itself, so fields added through formColumn become children
    // of the form.
    auto* form = new AppForm();
    auto* formColumn = new QVBoxLayout(form);
    formColumn->setContentsMargins(0, 0, 0, 0);
    formColumn->setSpacing(12);
    formColumn->addWidget(new AppTextField({.initialValue = "ana@orquel.es",
                                            .label = "Email",
                                            .helperText = "Te enviaremos los avisos a esta dirección",
                                            .prefixIcon = AppIconKind::mail}));
    // Both obscure options are set, so the field starts hidden and also offers the switch that
    // reveals the text.
    formColumn->addWidget(new AppTextField({.initialValue = "secreto123",
                                            .label = "Contraseña",
                                            .prefixIcon = AppIconKind::lock,
                                            .obscureText = true,
                                            .obscureToggle = true}));
    // The sample value lacks an @ on purpose: it passes the first test of requiredEmail and fails
    // the second, which gives the message about a valid email.
    auto* invalid = new AppTextField({.initialValue = "ana.orquel.es",
                                      .label = "Email de recuperación",
                                      .prefixIcon = AppIconKind::mail,
                                      .validator = requiredEmail});
    formColumn->addWidget(invalid);
    // Validation is run by hand because nobody types into the field here; this puts the error on
    // view as soon as the page opens.
    invalid->validate();
    // Neither a value nor a controller is given, so the placeholder has an empty field to show in.
    // Equal minimum and maximum ask for exactly three lines.
    formColumn->addWidget(new AppTextField(
        {.label = "Descripción", .placeholder = "Describe el catálogo", .minLines = 3, .maxLines = 3}));
    auto* search = new AppSearchField(
        new AppTextController({}, owner), [](const QString&) {}, "Buscar catálogos y filas...");

    // Starts on "light" even when the gallery runs with --dark, and its callback ignores the
    // choice: picking an option here does not change the appearance of the window.
    auto* segmented =
        new AppSegmentedControl({{"system", "Sistema", {}}, {"light", "Claro", {}}, {"dark", "Oscuro", {}}},
                                "light", [](const QVariant&) {});
    // The callbacks ignore the new value, so nothing outside the tiles follows it. The third tile
    // gets {} instead of a callback, to show the tile that cannot be changed.
    auto* checks =
        column({new AppCheckboxTile("Recordar contraseña", {}, true, [](bool) {}),
                new AppCheckboxTile("Exportar también los archivos",
                                    "Incluye imágenes y documentos de cada fila", false, [](bool) {}),
                new AppCheckboxTile("Opción no disponible", {}, false, {}),
                new AppSwitchTile("Cuenta activa", true, [](bool) {}),
                new AppSwitchTile("Administrador", false, [](bool) {})},
               6);

    return column({section("Botones", buttons), section("Insignias", badges),
                   section("Campos", column({form, search})), section("Control segmentado", row({segmented})),
                   section("Casillas e interruptores", checks)},
                  22);
}

// Builds the sections for cards, messages, indicators and the empty state. It takes no owner
// because nothing here needs a text controller.
QWidget* rightColumn() {
    const AppColors c = AppColors::of(nullptr);
    // A fixed square holds the icon, so the row keeps the same room at its start as it would for a
    // picture of that size.
    auto* thumb = new QWidget();
    thumb->setFixedSize(44, 44);
    auto* thumbIcon = new AppIconButton(AppIconKind::image, "Sin imagen", {}, {}, 24);
    auto* thumbLayout = new QHBoxLayout(thumb);
    thumbLayout->setContentsMargins(0, 0, 0, 0);
    thumbLayout->addWidget(thumbIcon, 0, Qt::AlignCenter);
    // This row widget becomes the trailing part of the first card, which shows that a list row
    // takes a group of buttons there as well as a single widget.
    auto* trailing =
        row({new AppIconButton(
                 AppIconKind::edit, "Editar catálogo", [] {}, AppAppearance::instance().accentColor()),
             new AppIconButton(
                 AppIconKind::trash, "Eliminar catálogo", [] {}, c.danger)},
            4);
    auto* card1 = new AppCard(
        new AppListRow("Biblioteca municipal", "312 filas · actualizado hoy", thumb, trailing, [] {}));
    auto* person = new AppIconButton(AppIconKind::person, "Usuario", {}, {}, 20);
    auto* card2 = new AppCard(new AppListRow("Ana Ruiz", "ana@orquel.es", person,
                                             new AppBadge("Admin", c.warning, AppIconKind::gear), [] {}));
    // Passes nullptr as the leading widget, the case of a row that has nothing before its title.
    auto* card3 =
        new AppCard(new AppListRow("Colección de discos", "Sin descripción", nullptr,
                                   new AppIconButton(AppIconKind::chevronRight, "Abrir", [] {}), [] {}));

    // Three option sets that differ on purpose: the error is boxed and can be dismissed, the
    // success is boxed without a dismiss action, and the warning has no box and a smaller font.
    AppInlineMessageOptions error;
    error.tone = AppMessageTone::error;
    error.icon = AppIconKind::errorCircle;
    error.boxed = true;
    error.onDismiss = [] {};
    AppInlineMessageOptions success;
    success.tone = AppMessageTone::success;
    success.icon = AppIconKind::checkCircle;
    success.boxed = true;
    AppInlineMessageOptions warning;
    warning.tone = AppMessageTone::warning;
    warning.icon = AppIconKind::warningTriangle;
    warning.fontSize = 12;
    // Two of the texts begin with a symbol of their own while their options also set an icon, so
    // the page shows how the control deals with both at once.
    auto* messages = column(
        {new AppInlineMessage(QString("No se pudo conectar con el servidor. Inténtalo de nuevo."), error),
         new AppInlineMessage(QString("✅ Catálogo actualizado correctamente"), success),
         new AppInlineMessage(QString("⚠️ Las contraseñas no coinciden"), warning)},
        8);

    // Created with true and not changed afterwards, so the page shows just the busy state; the
    // button inside it is what the control would go back to.
    auto* busy =
        new AppBusySwitcher(true,
                            new AppButton(
                                "Entrar", [] {}, {}, AppButtonVariant::primary, AppButtonSize::large),
                            "Iniciando sesión");
    // The stretch in row leaves widgets at their preferred width, so a lower limit is set here to
    // keep the busy control about as wide as a real button.
    busy->setMinimumWidth(160);
    auto* states =
        row({new AppLoadingIndicator(20, "Cargando"), new AppLoadingIndicator(32, "Cargando"), busy}, 24);
    auto* empty =
        new AppEmptyState(AppIconKind::folder, "No hay catálogos", "Crea el primero con el botón «Nuevo»",
                          new AppButton(
                              "Nuevo", [] {}, AppIconKind::add));
    auto* emptyCard = new AppCard(empty);
    // The column gives a card just the height it asks for; the lower limit leaves the empty state
    // some space around it, as on a real page.
    emptyCard->setMinimumHeight(250);

    return column({section("Tarjetas y filas", column({card1, card2, card3}, 8)),
                   section("Mensajes", messages), section("Indicadores", states),
                   section("Estado vacío", emptyCard)},
                  22);
}

// Puts both columns side by side in a scroll area inside a page frame with toolbar actions. The
// dark flag only picks the subtitle; the colours come from the appearance that main has already
// set.
QWidget* galleryPage(QObject* owner, bool dark) {
    auto* content = new QWidget();
    auto* columns = new QHBoxLayout(content);
    columns->setContentsMargins(28, 24, 28, 28);
    columns->setSpacing(36);
    // Equal stretch factors share the width evenly, and the top alignment stops the shorter column
    // from being pulled down to the height of the longer one.
    columns->addWidget(leftColumn(owner), 1, Qt::AlignTop);
    columns->addWidget(rightColumn(), 1, Qt::AlignTop);
    auto* scroll = new QScrollArea();
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the width of the viewport. Without it the content would keep its own
    // size when the window is resized; scrolling starts once the content's minimum no longer fits.
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    return new AppPageScaffold({.title = "Galería de controles",
                                .subtitle = dark ? "Apariencia oscura" : "Apariencia clara",
                                .toolbarActions = {new AppIconButton(AppIconKind::sync, "Recargar", [] {}),
                                                   new AppButton(
                                                       "Nuevo", [] {}, AppIconKind::add)}},
                               scroll);
}

// The form inside the edit dialog: two filled fields, one empty field that shows its placeholder,
// and a boxed warning. The width is fixed, so the dialog's size does not depend on the length of
// the texts.
QWidget* dialogContent(QObject* owner) {
    auto* form = new AppForm();
    form->setFixedWidth(400);
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // Unlike the fields of the gallery page, which take an initialValue, this one gets its text
    // from a controller that is handed the owner, here the main window.
    layout->addWidget(new AppTextField(
        {.controller = new AppTextController("Biblioteca municipal", owner), .label = "Nombre"}));
    layout->addWidget(new AppTextField(
        {.controller = new AppTextController("Fondos de la biblioteca, por sala y estante.", owner),
         .label = "Descripción",
         .minLines = 3,
         .maxLines = 3}));
    layout->addWidget(new AppTextField(
        {.label = "Columnas separadas por comas", .placeholder = "Ej: Nombre, Precio, Categoría"}));
    AppInlineMessageOptions info;
    info.tone = AppMessageTone::warning;
    info.icon = AppIconKind::warningTriangle;
    info.boxed = true;
    info.fontSize = 12;
    layout->addWidget(
        new AppInlineMessage(QString("Las columnas nuevas quedan vacías en las filas existentes."), info));
    return form;
}

// Every drawn symbol with its name, at the size the controls use and larger.
QWidget* iconsPage() {
    // The table is kept by hand: a new AppIconKind does not appear on the page until it gets a
    // line here, and nothing checks for a missing one. The order of the lines is the order on the
    // page.
    const std::pair<AppIconKind, const char*> kinds[] = {
        {AppIconKind::eye, "eye"},
        {AppIconKind::eyeSlash, "eyeSlash"},
        {AppIconKind::chevronLeft, "chevronLeft"},
        {AppIconKind::chevronRight, "chevronRight"},
        {AppIconKind::chevronDown, "chevronDown"},
        {AppIconKind::close, "close"},
        {AppIconKind::search, "search"},
        {AppIconKind::person, "person"},
        {AppIconKind::lock, "lock"},
        {AppIconKind::mail, "mail"},
        {AppIconKind::idBadge, "idBadge"},
        {AppIconKind::add, "add"},
        {AppIconKind::edit, "edit"},
        {AppIconKind::trash, "trash"},
        {AppIconKind::folder, "folder"},
        {AppIconKind::errorCircle, "errorCircle"},
        {AppIconKind::checkCircle, "checkCircle"},
        {AppIconKind::warningTriangle, "warningTriangle"},
        {AppIconKind::questionCircle, "questionCircle"},
        {AppIconKind::info, "info"},
        {AppIconKind::filter, "filter"},
        {AppIconKind::filterFilled, "filterFilled"},
        {AppIconKind::sync, "sync"},
        {AppIconKind::cloudOff, "cloudOff"},
        {AppIconKind::camera, "camera"},
        {AppIconKind::image, "image"},
        {AppIconKind::logout, "logout"},
        {AppIconKind::gear, "gear"},
        {AppIconKind::download, "download"},
        {AppIconKind::openInNew, "openInNew"},
        {AppIconKind::calendar, "calendar"},
        {AppIconKind::check, "check"},
        {AppIconKind::document, "document"},
        {AppIconKind::videoCamera, "videoCamera"},
        {AppIconKind::audio, "audio"},
        {AppIconKind::link, "link"},
        {AppIconKind::file, "file"},
        {AppIconKind::searchOff, "searchOff"},
        {AppIconKind::refresh, "refresh"},
        {AppIconKind::inbox, "inbox"},
        {AppIconKind::arrowUp, "arrowUp"},
        {AppIconKind::arrowDown, "arrowDown"},
        {AppIconKind::arrowUpDown, "arrowUpDown"},
        {AppIconKind::addCircle, "addCircle"},
        {AppIconKind::photoLibrary, "photoLibrary"},
        {AppIconKind::brokenImage, "brokenImage"},
        {AppIconKind::imageNotSupported, "imageNotSupported"},
        {AppIconKind::expandMore, "expandMore"},
        {AppIconKind::clearAll, "clearAll"},
        {AppIconKind::table, "table"},
        {AppIconKind::arrowBack, "arrowBack"},
        {AppIconKind::undo, "undo"},
        {AppIconKind::redo, "redo"},
        {AppIconKind::play, "play"},
        {AppIconKind::pause, "pause"},
        {AppIconKind::volume, "volume"},
        {AppIconKind::volumeOff, "volumeOff"},
        {AppIconKind::zoomIn, "zoomIn"},
        {AppIconKind::zoomOut, "zoomOut"},
        {AppIconKind::textSnippet, "textSnippet"},
    };
    auto* grid = new QWidget();
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(28, 24, 28, 28);
    layout->setHorizontalSpacing(18);
    layout->setVerticalSpacing(14);
    const int columns = 6;
    int i = 0;
    for (const auto& [kind, name] : kinds) {
        auto* cell = new QWidget();
        auto* cellLayout = new QHBoxLayout(cell);
        cellLayout->setContentsMargins(0, 0, 0, 0);
        cellLayout->setSpacing(8);
        // Both sizes are drawn side by side, which shows whether a symbol holds up when it is
        // scaled. The buttons get no action.
        for (int size : {20, 32}) {
            auto* button = new AppIconButton(kind, QString::fromLatin1(name), {}, {}, size);
            cellLayout->addWidget(button);
        }
        auto* label = new AppText(QString::fromLatin1(name), AppTextStyle::small);
        label->setColorRole(AppText::secondary());
        cellLayout->addWidget(label, 1);
        // Fills the grid row by row: the eighth symbol has i = 7, so it goes to row 7 / 6 = 1 and
        // column 7 % 6 = 1.
        layout->addWidget(cell, i / columns, i % columns);
        ++i;
    }
    // An empty row below the symbols takes up the spare height, so the rows stay packed at the
    // top. With 60 symbols i ends at 60: they fill rows 0 to 9 and the stretch goes to row 11.
    // With 61 the last symbol is in row 10, and row 11 is still free.
    layout->setRowStretch(i / columns + 1, 1);
    auto* scroll = new QScrollArea();
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(grid);
    return new AppPageScaffold({.title = "Iconos", .subtitle = "Símbolos dibujados"}, scroll);
}

} // namespace

// Reads the options, sets up the appearance, builds the pages for the scene and then leaves the
// rest to two timers: one opens the popup or dialog, the other takes the picture and quits. The
// order matters, as the pages read colours while they are built.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Orquel Catálogo");
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption darkOption("dark", "Apariencia oscura");
    // The name is not checked against the list. Any other text gets the pushed page of the dialog
    // scenes, with no dialog on top of it.
    QCommandLineOption sceneOption("scene", "controls, dialog, confirm, menu, import o icons", "scene",
                                   "controls");
    QCommandLineOption shotOption("screenshot", "Guarda la ventana en un PNG y termina", "file");
    parser.addOptions({darkOption, sceneOption, shotOption});
    // Ends the program by itself for --help or for an option it does not know, so nothing below
    // runs in those cases.
    parser.process(app);
    const bool dark = parser.isSet(darkOption);
    const QString scene = parser.value(sceneOption);

    // Registered before the appearance is installed, so the registry already holds the plug-in at
    // that point.
    PluginRegistry::instance().registerPlugin<SystemAppearance>("system_appearance",
                                                                std::make_shared<SystemAppearancePlugin>());
    // Loads the Spanish texts of Qt's own widgets, which the menu scene puts on view.
    AppTranslations::installQtSpanish();
    AppAppearance& appearance = AppAppearance::instance();
    appearance.install();
    // Set for both cases, not just for --dark, and before any page exists, since the colours
    // passed to badges and icons are copied while the pages are built.
    appearance.setBrightness(dark ? AppAppearance::Brightness::dark : AppAppearance::Brightness::light);

    // Lives on the stack of main and is declared after app, so it and all its children are
    // destroyed while the application object still exists.
    QWidget window;
    window.setWindowTitle("Orquel Catálogo — Galería");
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* stack = new AppPageStack();
    layout->addWidget(stack);

    // The menu scene shares the gallery page because it needs a text field to open the menu on.
    if (scene == "controls" || scene == "menu") {
        stack->setFirstPage(galleryPage(&window, dark));
        window.resize(1180, 1060);
    } else if (scene == "icons") {
        stack->setFirstPage(iconsPage());
        window.resize(1180, 620);
    } else {
        // The gallery goes in first so that the page pushed below has one to go back to.
        stack->setFirstPage(galleryPage(&window, dark));
        // A pushed page (with its back button) under the sheet.
        auto* rows = new QWidget();
        auto* rowsLayout = new QVBoxLayout(rows);
        rowsLayout->setContentsMargins(24, 20, 24, 20);
        rowsLayout->setSpacing(8);
        const QStringList titles = {"El Quijote", "Cien años de soledad", "La Regenta",
                                    "Rayuela",    "Pedro Páramo",         "Ficciones"};
        for (const QString& title : titles)
            rowsLayout->addWidget(new AppCard(
                new AppListRow(title, "Sala 2 · estante B", nullptr,
                               new AppIconButton(AppIconKind::chevronRight, "Abrir", [] {}), [] {})));
        rowsLayout->addStretch(1);
        stack->push(new AppPageScaffold(
            {.title = "Biblioteca municipal", .subtitle = "312 filas", .leading = AppPageLeading::back},
            rows));
        // The import preview gets a larger window for its table of columns and rows.
        window.resize(scene == "import" ? 1024 : 900, scene == "import" ? 700 : 640);
    }
    window.show();
    window.activateWindow();

    // Waits until the event loop runs and the window is on screen, since popups and dialogs are
    // placed against it. Capturing by reference holds because main's locals last until exec
    // returns, and passing the window drops the timer if the window goes first.
    QTimer::singleShot(150, &window, [&] {
        if (scene == "menu") {
            // Qt's own context menu of a text field, in Spanish.
            if (auto* edit = window.findChild<QLineEdit*>()) {
                edit->setFocus();
                // With text selected, the menu can offer the entries that need a selection, such
                // as copying.
                edit->selectAll();
                QMenu* menu = edit->createStandardContextMenu();
                // The menu returned by createStandardContextMenu belongs to the caller, so it is
                // told to delete itself when it closes.
                menu->setAttribute(Qt::WA_DeleteOnClose);
                // popup returns at once, unlike exec. The point is 60 pixels in from the left edge
                // of the field and just below it.
                menu->popup(edit->mapToGlobal(QPoint(60, edit->height())));
            }
        } else if (scene == "dialog") {
            // The task that comes back would give the dialog's result; the gallery has no use for
            // it and does not wait.
            auto task = showAppDialog(&window, [&window] {
                return new AppDialog("Editar catálogo", dialogContent(&window),
                                     {{"Cancelar", [] {}}, {"Guardar", [] {}, true}}, true);
            });
            Q_UNUSED(task);
        } else if (scene == "import") {
            // The preview of a CSV file to import into a catalog of three columns.
            static QTemporaryDir folder;
            // The folder is static so that it outlasts this lambda: the dialog stays open and may
            // still need the file. It is removed with its contents when the program ends.
            const QString path = folder.filePath("inventario.csv");
            QFile file(path);
            if (file.open(QIODevice::WriteOnly)) {
                // The file has one column more than the catalog, Stock, and spells categoria
                // without its accent, so the preview has headings that differ from the catalog's
                // to deal with.
                QByteArray text = "nombre;precio;categoria;Stock\r\n";
                const char* names[] = {"Tornillo M4", "Tuerca M4", "Arandela",
                                       "Taco nº 6",   "Escuadra",  "Bisagra"};
                const char* kinds[] = {"Ferretería", "Fijación", "Montaje"};
                // Builds 48 rows with distinct names, 6 names times 8 numbers. For i = 13 the row
                // is "Tuerca M4 3;0.80;Fijación;481": name 13 % 6 = 1, number 13 / 6 + 1 = 3,
                // price 0.15 + 0.65, kind 13 % 3 = 1 and stock 481 % 500.
                for (int i = 0; i < 48; ++i)
                    text += QByteArray(names[i % 6]) + " " + QByteArray::number(i / 6 + 1) + ";" +
                            QByteArray::number(0.15 + i * 0.05, 'f', 2) + ";" + kinds[i % 3] + ";" +
                            QByteArray::number((i * 37) % 500) + "\r\n";
                file.write(text);
                // Closing writes out what is still buffered, so the dialog opened next finds the
                // whole file.
                file.close();
            }
            auto task = showAppDialog(&window, [path] {
                return new ImportPreviewDialog(path, {"Nombre", "Precio", "Categoría"}, {},
                                               ImportPreviewDialog::Mode::intoCatalog, {});
            });
            Q_UNUSED(task);
        } else if (scene == "confirm") {
            // Only shows the question: the answer is not read, so confirming deletes nothing.
            auto task = AppDialog::confirm(&window, "Eliminar",
                                           "¿Estás seguro de que quieres eliminar \"Biblioteca municipal\"? "
                                           "Esta acción no se puede deshacer.",
                                           "Eliminar Catálogo", true);
            Q_UNUSED(task);
        }
        // The options are filled in for every scene but confirm, yet the bar is shown in the
        // controls scene alone, as the inner test decides.
        if (scene != "confirm") {
            AppSnackBarOptions snack;
            snack.message = "✅ Catálogo actualizado correctamente";
            snack.background = AppColors::of(&window).success;
            snack.icon = AppIconKind::checkCircle;
            snack.durationMs = 0;
            snack.actionLabel = "Deshacer";
            snack.action = [] {};
            if (scene == "controls") AppSnackBar::show(&window, snack);
        }
    });

    if (parser.isSet(shotOption)) {
        const QString file = parser.value(shotOption);
        // Fires 1050 ms after the scene's own timer, which leaves dialogs and the bar time to
        // settle before the picture. The file name and scene are copied into the lambda, as they
        // are needed later.
        QTimer::singleShot(1200, &window, [&window, file, scene] {
            // Popups are windows of their own: take them from the screen.
            if (scene == "menu")
                window.screen()->grabWindow(0, window.x(), window.y(), 720, 560).save(file);
            else
                window.grab().save(file);
            QApplication::quit();
        });
    }
    // Without --screenshot this runs until the window is closed.
    return app.exec();
}
