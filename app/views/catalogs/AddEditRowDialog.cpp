/*
 * Builds the form that adds or edits one catalog row: a text field for each column, and three
 * sections for images, documents and multimedia. Column values are shown as users read them and
 * turned into the column's canonical form on saving. Each section holds picked local files waiting
 * for upload and references that are already stored; titles for both are kept under the path or
 * the reference. Changes to those lists are followed by a rebuild of the sections and a refresh of
 * the buttons. Saving validates, uploads section by section while turning picked files into
 * references, and then hands values and files to the save callback. Coroutines check a QPointer
 * after each wait, because the dialog may be gone by then.
 */
#include "AddEditRowDialog.h"

#include "FilePicker.h"
#include "PluginRegistry.h"
#include "controls/AppButton.h"
#include "controls/AppDateDialog.h"
#include "controls/AppDialog.h"
#include "controls/AppDivider.h"
#include "controls/AppForm.h"
#include "controls/AppIconButton.h"
#include "controls/AppInlineMessage.h"
#include "controls/AppKeyboard.h"
#include "controls/AppLayouts.h"
#include "controls/AppLoadingIndicator.h"
#include "controls/AppSheet.h"
#include "controls/AppSnackBar.h"
#include "controls/AppText.h"
#include "controls/AppTextController.h"
#include "controls/AppTextField.h"
#include "theme/AppColors.h"
#include "utils/AppError.h"
#include "utils/Async.h"
#include "utils/Attempt.h"
#include "utils/Log.h"
#include "viewmodels/CatalogFileUpload.h"

#include "utils/ExternalLinks.h"

#include <QComboBox>
#include <QDate>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Both arrays are indexed by Kind, so their order has to follow the enum's values. The %1 of an
// upload error takes the text of the caught exception.
const char* const kSectionLabels[] = {"Imagen", "Documento", "Multimedia"};
const char* const kUploadErrors[] = {"Error subiendo imagen: %1", "Error subiendo documento: %1",
                                     "Error subiendo multimedia: %1"};

// The default branch stands for multimedia and also gives the function a result on every path.
FileType fileTypeOf(AddEditRowDialog::Kind kind) {
    switch (kind) {
    case AddEditRowDialog::images:
        return FileType::image;
    case AddEditRowDialog::documents:
        return FileType::document;
    default:
        return FileType::multimedia;
    }
}

QWidget* divider() {
    return new AppDivider;
}

// A pointSize of 0 keeps the size that the body style brings; only a positive one replaces it.
AppText* boldText(const QString& text, qreal pointSize = 0) {
    auto* t = new AppText(text, AppTextStyle::body);
    QFont f = t->font();
    f.setBold(true);
    if (pointSize > 0) f.setPointSizeF(pointSize);
    t->setFont(f);
    return t;
}

// A small square icon on a tinted round background (file entries).
QLabel* entryIcon(AppIconKind kind, const QColor& color, const QColor& background) {
    QPixmap pm(28, 28);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(background);
    p.drawRoundedRect(QRectF(0, 0, 28, 28), 6, 6);
    // The 18 pixel icon sits 5 pixels in from each side: 5 + 18 + 5 fills the 28 pixel square.
    AppIcon(kind).paint(p, QRectF(5, 5, 18, 18), color);
    // Painting ends before the label takes the pixmap, since a pixmap should not be copied while a
    // painter is still active on it.
    p.end();
    auto* l = new QLabel;
    l->setPixmap(pm);
    l->setFixedSize(28, 28);
    return l;
}

// The box of one file section.
class SectionBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(AppColors::of(this).border, 1));
        p.setBrush(Qt::NoBrush);
        // A 1 pixel pen is centred on its path, so the half pixel inset keeps the whole line
        // inside the widget and sharp on the straight sides.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

bool isWebAddress(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// The "Agregar URL" dialog; only http and https addresses with a host are taken.
QWidget* buildUrlDialog() {
    {
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* controller = new AppTextController({}, content);
        AppTextFieldOptions o;
        o.controller = controller;
        o.label = QStringLiteral("URL del archivo");
        o.placeholder = QStringLiteral("https://ejemplo.com/imagen.jpg");
        o.inputHints = Qt::ImhUrlCharactersOnly;
        o.autofocus = true;
        o.autocorrect = false;
        auto* field = new AppTextField(o);
        field->setMinimumWidth(360);
        layout->addWidget(field);
        // Shared by Return and the "Agregar" button. Blank text does nothing and leaves the dialog
        // open; a wrong address shows the message in the field and also leaves it open.
        auto submit = [content, controller, field] {
            const QString text = controller->text().trimmed();
            if (text.isEmpty()) return;
            if (!isWebAddress(text)) {
                // The address has already been tested, so this validator fails whatever it is
                // given: it exists only to make validate() show the message. It is taken off again
                // afterwards, so the field keeps no rule that would refuse a corrected address.
                field->setValidator([](const std::optional<QString>&) -> std::optional<QString> {
                    return QStringLiteral("Introduce una dirección que empiece por http:// o https://");
                });
                field->validate();
                field->setValidator({});
                return;
            }
            // The trimmed text becomes the dialog's result. "Cancelar" closes without one, which
            // is how askUrl tells the two apart.
            AppDialog::closeSheetOf(content, text);
        };
        field->setOnSubmitted([submit](const QString&) { submit(); });
        return new AppDialog(
            QStringLiteral("Agregar URL"), content,
            {AppDialogAction{QStringLiteral("Cancelar"), [content] { AppDialog::closeSheetOf(content); }},
             AppDialogAction{QStringLiteral("Agregar"), submit, true}});
    }
}

// Gives the address entered, or nullopt when the dialog was closed without a result.
QCoro::Task<std::optional<QString>> askUrl(QWidget* context) {
    std::function<QWidget*()> builder = &buildUrlDialog;
    const QVariant result = co_await showAppDialog(context, builder);
    if (!result.isValid()) co_return std::nullopt;
    co_return result.toString();
}

} // namespace

// Extensions are in lower case and without the dot, and must stay so: selectFile lower-cases a
// file's extension before looking it up here, and puts "*." before each document extension to make
// the picker's patterns. The lists are static, so the returned reference stays valid.
const QStringList& AddEditRowDialog::allowedExtensions(Kind kind) {
    static const QStringList imageExt{"jpg",  "jpeg", "png", "gif", "webp",
                                      "heic", "heif", "bmp", "tif", "tiff"};
    static const QStringList documentExt{"pdf",      "doc", "docx", "txt", "rtf", "md",
                                         "markdown", "csv", "json", "xml", "log"};
    static const QStringList mediaExt{"mp4", "mov", "m4v", "avi", "mkv",  "webm",
                                      "mp3", "m4a", "wav", "aac", "flac", "ogg"};
    switch (kind) {
    case images:
        return imageExt;
    case documents:
        return documentExt;
    default:
        return mediaExt;
    }
}

namespace {

// What the field under a column says: whether it must be filled, and the
// form a typed value takes.
QString fieldHint(const columns::ColumnSetting& setting) {
    const QString need = setting.required ? QStringLiteral("Campo requerido") : QStringLiteral("Opcional");
    switch (setting.type) {
    case columns::ColumnType::number:
        return need + QStringLiteral(" · Número, por ejemplo 1.234,5");
    case columns::ColumnType::date:
        return need + QStringLiteral(" · Fecha dd/mm/aaaa");
    case columns::ColumnType::boolean:
        return need + QStringLiteral(" · Sí o No");
    case columns::ColumnType::link:
        return need + QStringLiteral(" · Dirección http, https o mailto");
    // The permitted values are listed after the need, so an optional column with the options A and
    // B reads "Opcional · A, B". Without options there is nothing to list and the separator is
    // left out too.
    case columns::ColumnType::list:
        return setting.options.isEmpty()
                   ? need
                   : need + QStringLiteral(" · %1").arg(setting.options.join(QStringLiteral(", ")));
    case columns::ColumnType::rating:
        return need + QStringLiteral(" · Valoración de 0 a 5");
    case columns::ColumnType::text:
        break;
    }
    // A plain text field needs no line under it saying it is required: an
    // empty one says so when it is saved.
    return setting.required ? QString() : need;
}

} // namespace

// The order of the steps matters: titles and their controllers come first, then the widgets, and
// last _rebuildFiles and _refresh, which use the file layout, the error box and the buttons and so
// need them to exist. Without a row the dialog adds one and starts with empty fields and no files.
AddEditRowDialog::AddEditRowDialog(Catalog catalog, std::optional<CatalogRow> row, SaveCallback onSave,
                                   std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent)
    , _catalog(std::move(catalog))
    , _isEdit(row.has_value())
    , _onSave(std::move(onSave))
    , _onCancel(std::move(onCancel)) {
    const QString title = _isEdit ? QStringLiteral("Editar fila") : QStringLiteral("Añadir fila");
    setAccessibleName(title);
    setMinimumSize(440, 360);
    setProperty(appSheetGrowsToProperty, QSize(760, 1000));

    // Prefill: values by column, files and their titles.
    const RowFiles files = row ? row->files : RowFiles{};
    // The single file goes in front of the list of its kind, so each section works on one plain
    // list. An image a with images b and c becomes a, b, c; the split in handleSave takes the
    // first one out again, so the order survives a round trip.
    if (files.image) _refs[images] << *files.image;
    _refs[images] << files.images;
    if (files.document) _refs[documents] << *files.document;
    _refs[documents] << files.documents;
    if (files.multimedia) _refs[multimedia] << *files.multimedia;
    _refs[multimedia] << files.multimediaFiles;
    _titles = files.fileTitles;
    if (_titles.isEmpty()) {
        Log::line(QStringLiteral("⚠️ AddEditRowDialog - No hay títulos en la fila existente"));
    } else {
        QStringList shown;
        for (const auto& [k, v] : _titles)
            shown << QStringLiteral("%1: %2").arg(k, v);
        Log::line(QStringLiteral("📝 AddEditRowDialog - Títulos cargados desde fila existente: {%1}")
                      .arg(shown.join(QStringLiteral(", "))));
    }
    // Title controllers are made before any title field exists. A reference that stands twice gets
    // one controller, so both of its fields show and edit the same title.
    for (const QStringList& refs : _refs)
        for (const QString& r : refs)
            _controllerFor(r, _titles.value(r));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 16, 20, 16);
    outer->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->addWidget(boldText(title, 15), 1);
    _close = new AppIconButton(AppIcon(AppIconKind::close), QStringLiteral("Cerrar"), [this] {
        if (_onCancel) _onCancel();
    });
    _close->setProperty(appCancelProperty, true);
    header->addWidget(_close);
    outer->addLayout(header);
    outer->addWidget(divider());

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Tab goes from the close button straight to the first field.
    scroll->setFocusPolicy(Qt::NoFocus);
    _form = new AppForm;
    _form->setValidationMode(AppValidationMode::onUserInteraction);
    auto* column = new QVBoxLayout(_form);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(10);
    column->addWidget(boldText(QStringLiteral("Datos:")));
    for (const QString& name : _catalog.columns) {
        // Typed values are edited as users read them ("1.234,5", "31/12/2026", "Sí").
        const columns::ColumnSetting setting = _catalog.columnSettings.of(name);
        // A new row, or a column for which the row holds nothing, starts from an empty string.
        const QString stored = row ? row->data.value(name) : QString();
        auto* controller = new AppTextController(columns::displayText(setting.type, stored), this);
        _controllers.append({name, controller});
        AppTextFieldOptions o;
        o.controller = controller;
        o.label = name;
        o.helperText = fieldHint(setting);
        // The controller has just been appended, so the size is 1 for the first column alone, and
        // that field takes the focus.
        o.autofocus = _controllers.size() == 1;
        // Return goes on to the next field; from the last one it saves.
        const bool last = name == _catalog.columns.last();
        o.inputAction = last ? AppInputAction::done : AppInputAction::next;
        if (last)
            o.onSubmitted = [this](const QString&) {
                // _save is created further down; the lambda reads the member only when Return is
                // pressed. Testing the button keeps Return from starting a save that the button
                // itself would refuse.
                if (_save->isEnabled()) startDetached(handleSave(), QStringLiteral("guardar fila"));
            };
        // Name and setting are captured by value, because the validator outlives this turn of the
        // loop. A missing value is checked as an empty one, which lets valueError decide about
        // required columns.
        o.validator = [name, setting](const std::optional<QString>& v) -> std::optional<QString> {
            return columns::valueError(name, setting, v.value_or(QString()));
        };
        auto* field = new AppTextField(o);
        _fields.insert(name, field);
        if (QWidget* chooser = _chooserFor(name, setting, controller)) {
            // The field keeps the value and its error; beside it, the input
            // of the column's type sets it.
            auto* line = new QHBoxLayout;
            line->setSpacing(8);
            line->addWidget(field, 1);
            // Level with the input, below the field's label.
            auto* holder = new QWidget;
            auto* place = new QVBoxLayout(holder);
            place->setContentsMargins(0, 0, 0, 0);
            place->setSpacing(0);
            // The height kept free for the field's own label: one line of text plus 6 pixels, so a
            // 17 pixel line gives 23. The label above a combo box, or the blank space above a
            // button, takes exactly this height.
            const int above = field->fontMetrics().height() + 6;
            if (qobject_cast<QComboBox*>(chooser)) {
                // A combo box is read on Linux by what it shows; screen readers
                // say what it is for from its label, in the room above it.
                auto* label = new AppText(QStringLiteral("Valores"), AppTextStyle::body);
                QFont f = label->font();
                f.setWeight(QFont::Medium);
                label->setFont(f);
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                label->setFixedHeight(above);
                label->setBuddy(chooser);
                place->addWidget(label);
            } else {
                place->addSpacing(above);
            }
            place->addWidget(chooser);
            line->addWidget(holder, 0, Qt::AlignTop);
            column->addLayout(line);
        } else {
            column->addWidget(field);
        }
    }
    column->addWidget(divider());
    column->addWidget(boldText(QStringLiteral("Archivos:")));
    AppInlineMessageOptions eo;
    eo.tone = AppMessageTone::error;
    eo.boxed = true;
    eo.fontSize = 12;
    _error = new AppInlineMessage(std::nullopt, eo);
    column->addWidget(_error);
    auto* filesHolder = new QWidget;
    // The sections get a layout of their own, so that _rebuildFiles can clear it without touching
    // the column fields or the error box.
    _filesLayout = new QVBoxLayout(filesHolder);
    _filesLayout->setContentsMargins(0, 0, 0, 0);
    _filesLayout->setSpacing(10);
    column->addWidget(filesHolder);
    column->addStretch(1);
    scroll->setWidget(_form);
    outer->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    // Kept so that setHistoryAction can put its button in front of the stretch later on.
    _buttons = buttons;
    buttons->addStretch(1);
    _cancel = new AppButton(
        QStringLiteral("Cancelar"),
        [this] {
            if (_onCancel) _onCancel();
        },
        {}, AppButtonVariant::text);
    buttons->addWidget(_cancel);
    _cancel->setProperty(appCancelProperty, true);
    _save = new AppButton(_isEdit ? QStringLiteral("Guardar") : QStringLiteral("Añadir"),
                          [this] { startDetached(handleSave(), QStringLiteral("guardar fila")); });
    buttons->addWidget(_save);
    outer->addLayout(buttons);
    // Ctrl+S saves from any field, like the button.
    auto* save = new QShortcut(QKeySequence::Save, this);
    // The shortcut works only while the focus is in this widget or one of its children, so it does
    // not take Ctrl+S from the rest of the window.
    save->setContext(Qt::WidgetWithChildrenShortcut);
    connect(save, &QShortcut::activated, this, [this] {
        if (_save->isEnabled()) startDetached(handleSave(), QStringLiteral("guardar fila"));
    });

    _rebuildFiles();
    _refresh();
}

// Works once: a later call returns early and the first callback stays. Position 0 lies before the
// stretch, which puts the button at the left end, away from "Cancelar" and the save button.
void AddEditRowDialog::setHistoryAction(std::function<void()> open) {
    if (_history || !_buttons) return;
    _history = new AppButton(QStringLiteral("Historial"), std::move(open), AppIcon(AppIconKind::restore),
                             AppButtonVariant::text);
    _history->setToolTip(QStringLiteral("Versiones guardadas de esta fila (Ctrl+H)"));
    _buttons->insertWidget(0, _history);
}

// True while a section is uploading. Waiting for the save callback is tracked separately in
// _isSaving.
bool AddEditRowDialog::isBusy() const {
    return _busy[0] || _busy[1] || _busy[2];
}

// Returns the controller already kept for this key, in which case the given text is ignored, or
// makes one owned by the dialog. Because the controllers outlive the title fields, text being
// typed survives a rebuild of the sections. The signal is connected after the initial text is set,
// so prefilling does not go through updateFileTitle.
AppTextController* AddEditRowDialog::_controllerFor(const QString& key, const QString& text) {
    if (AppTextController* c = _titleControllers.value(key)) return c;
    auto* c = new AppTextController(text, this);
    connect(c, &AppTextController::textChanged, this,
            [this, key](const QString& t) { updateFileTitle(key, t); });
    _titleControllers.insert(key, c);
    return c;
}

// Called when an upload turns a local path into a stored reference. With the title "Playa" under
// the picked file's path, both the controller's text and the entry in _titles end up under the new
// reference, and nothing is left under the path.
void AddEditRowDialog::_moveTitle(const QString& from, const QString& to) {
    if (AppTextController* c = _titleControllers.take(from)) {
        // The title field keeps its text; it now belongs to the stored reference.
        const QString text = c->text();
        // Deleted later rather than at once, since the title field on screen still uses this
        // controller until the sections are rebuilt.
        c->deleteLater();
        _controllerFor(to, text);
    }
    if (const QString* t = _titles.find(from)) {
        // Copied before the removal, because t points into the map entry that is about to go.
        const QString title = *t;
        _titles.remove(from);
        _titles.insert(to, title);
    }
}

// Brings the buttons and the error box in line with _isSaving, the busy flags and _uploadError. It
// has to be called after each change to one of them, as nothing here watches them.
void AddEditRowDialog::_refresh() {
    const bool busy = isBusy();
    _save->setLabel(_isSaving ? QStringLiteral("Guardando…")
                              : (_isEdit ? QStringLiteral("Guardar") : QStringLiteral("Añadir")));
    _save->setEnabled(!_isSaving && !busy);
    // Closing while files go up would lose them: both ways out wait.
    _cancel->setEnabled(!_isSaving && !busy);
    _close->setEnabled(!busy);
    _error->setMessage(_uploadError);
}

// Throws away all three sections and builds them again from _picked, _refs and _busy. Pointers to
// widgets inside a section are therefore good only until the next call; what must last belongs in
// the members.
void AddEditRowDialog::_rebuildFiles() {
    // The section that held the focus gets it back on its "Seleccionar archivo".
    int focusedKind = -1;
    // Climbs from the focused widget to the section that carries the "fileKind" property. This has
    // to happen before the layout is cleared, since clearing takes the focused widget away; -1
    // means the focus was elsewhere.
    for (QWidget* w = focusWidget(); w && w != this; w = w->parentWidget())
        if (w->property("fileKind").isValid()) focusedKind = w->property("fileKind").toInt();
    clearAppLayout(_filesLayout);
    QWidget* last = nullptr;
    for (int k = 0; k < 3; ++k) {
        if (k > 0) _filesLayout->addWidget(divider());
        QWidget* section = _section(Kind(k));
        section->setProperty("fileKind", k);
        _filesLayout->addWidget(section);
        // Ends with the last widget that Tab can reach in the last section, which is where the
        // chain to the buttons is tied on.
        for (QWidget* w : section->findChildren<QWidget*>())
            if (w->focusPolicy() & Qt::TabFocus) last = w;
        if (k == focusedKind)
            if (auto* pick = section->findChild<QWidget*>(QStringLiteral("pickFile"))) pick->setFocus();
    }
    // The sections are built after the buttons: Tab reaches them before "Cancelar".
    if (last) {
        setTabOrder(last, _cancel);
        setTabOrder(_cancel, _save);
    }
}

// Builds one section as a snapshot of its current state. Apart from the progress bar, which
// uploads update in place, a change shows only after _rebuildFiles.
QWidget* AddEditRowDialog::_section(Kind kind) {
    const AppColors colors = AppColors::of(this);
    const QColor accent = palette().color(QPalette::Highlight);
    QColor tint = accent;
    tint.setAlphaF(0.10);
    // Only this kind's flag counts here, so the other sections stay usable while this one uploads.
    const bool busy = _busy[kind];
    auto* box = new SectionBox;
    const QString label = QString::fromUtf8(kSectionLabels[kind]);
    box->setAccessibleName(label);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(8);
    auto* head = new QHBoxLayout;
    head->addWidget(boldText(label, 10.5));
    if (busy) head->addWidget(new AppLoadingIndicator(16, QStringLiteral("Subiendo")));
    head->addStretch(1);
    column->addLayout(head);

    // Captures by reference because it is called only within this function; the handlers it
    // creates live longer and capture by value.
    auto entry = [&](bool isPicked, const QString& text, const QString& key, int position) {
        auto* row = new QHBoxLayout;
        row->addWidget(isPicked ? entryIcon(AppIconKind::file, accent, tint)
                                : entryIcon(AppIconKind::link, colors.textSecondary, colors.surface));
        auto* name = new AppText(text, AppTextStyle::body);
        name->setMaximumLines(1);
        row->addWidget(name, 1);
        // The position is fixed when the button is made. It stays right because additions,
        // removals and finished uploads rebuild the sections, which numbers the entries afresh.
        auto* remove = new AppIconButton(
            AppIcon(AppIconKind::close), QStringLiteral("Quitar"),
            [this, kind, position] { removeFileOrUrl(kind, position); }, colors.danger, 18);
        remove->setEnabled(!busy);
        row->addWidget(remove);
        column->addLayout(row);
        if (isPicked && busy) {
            auto* bar = new QProgressBar;
            bar->setRange(0, 1000);
            // The fraction is scaled to the bar's range of 0 to 1000, so 0.25 becomes 250. Only
            // picked files get a bar, as references are already stored.
            bar->setValue(int(progressOf(key) * 1000));
            bar->setTextVisible(false);
            bar->setFixedHeight(6);
            bar->setAccessibleName(QStringLiteral("Progreso de %1").arg(text));
            // _uploadKind finds the bar by this name, so the prefix and the path must be the same
            // in both places.
            bar->setObjectName(QStringLiteral("progress:") + key);
            column->addWidget(bar);
        }
        AppTextFieldOptions o;
        // A picked file without a path has no key to keep a title under, so its field gets no
        // controller and is disabled.
        o.controller = key.isEmpty() ? nullptr : _controllerFor(key, _titles.value(key));
        o.placeholder = QStringLiteral("Título del archivo (opcional)");
        o.accessibleName = QStringLiteral("Título de %1").arg(text);
        o.enabled = !busy && !key.isEmpty();
        auto* title = new AppTextField(o);
        title->setAccessibleName(o.accessibleName);
        column->addWidget(title);
    };
    // Picked files are numbered first and references carry on from there. removeFileOrUrl counts
    // the same way, so the two must change together.
    int position = 0;
    for (const PickedFile& f : _picked[kind]) {
        entry(true, f.name, f.path.value_or(QString()), position);
        ++position;
    }
    for (const QString& r : _refs[kind]) {
        entry(false, r, r, position);
        ++position;
    }

    auto* actions = new QHBoxLayout;
    auto* pick = new AppButton(
        QStringLiteral("Seleccionar archivo"),
        [this, kind] { startDetached(selectFile(kind, false), QStringLiteral("selección de archivo")); },
        AppIcon(AppIconKind::addCircle), AppButtonVariant::secondary);
    // _rebuildFiles looks for this name to give the focus back.
    pick->setObjectName(QStringLiteral("pickFile"));
    auto* more = new AppButton(
        QStringLiteral("Más"),
        [this, kind] { startDetached(selectFile(kind, true), QStringLiteral("selección de archivo")); }, {},
        AppButtonVariant::secondary);
    auto* url = new AppIconButton(AppIcon(AppIconKind::link), QStringLiteral("Agregar URL"), [this, kind] {
        // The lambda captures nothing and takes what it needs as parameters. Parameters are copied
        // into the coroutine's frame, while captures would be gone with the lambda object once it
        // is suspended and the click handler has returned.
        auto ask = [](QPointer<AddEditRowDialog> dialog, Kind k) -> QCoro::Task<void> {
            const std::optional<QString> address = co_await askUrl(dialog);
            if (dialog && address) dialog->addUrl(k, *address);
        };
        startDetached(ask(QPointer<AddEditRowDialog>(this), kind), QStringLiteral("agregar URL"));
    });
    for (QWidget* w :
         {static_cast<QWidget*>(pick), static_cast<QWidget*>(more), static_cast<QWidget*>(url)}) {
        w->setEnabled(!busy);
        actions->addWidget(w);
    }
    actions->addStretch(1);
    column->addLayout(actions);
    return box;
}

QCoro::Task<void> AddEditRowDialog::selectFile(Kind kind, bool allowMultiple) {
    QPointer<AddEditRowDialog> self(this);
    // Without a registered picker the button does nothing.
    auto picker = PluginRegistry::instance().get<FilePicker>();
    if (!picker) co_return;
    FilePickRequest request;
    request.title = QString::fromUtf8("Seleccionar archivo");
    request.allowMultiple = allowMultiple;
    // Only documents send a name filter with the request. Images and multimedia are checked by
    // extension after the choice instead.
    if (kind == documents) {
        QStringList patterns;
        for (const QString& e : allowedExtensions(documents))
            patterns << QStringLiteral("*.") + e;
        request.nameFilters << QString::fromUtf8("Documentos (%1)").arg(patterns.join(u' '));
    }
    const QStringList paths = co_await picker->pickFiles(request);
    if (!self || paths.isEmpty()) co_return; // the dialog may have closed meanwhile
    QList<PickedFile> chosen;
    QStringList dropped;
    for (const QString& path : paths) {
        const PickedFile f = PickedFile::fromPath(path);
        if (kind != documents) {
            // Takes what follows the last dot: "Foto.JPG" gives "jpg". A name without a dot gives
            // an empty extension, which is in no list, so the file is dropped.
            const QString ext = f.name.contains(u'.') ? f.name.section(u'.', -1).toLower() : QString();
            if (!allowedExtensions(kind).contains(ext)) {
                dropped << f.name;
                continue;
            }
        }
        chosen << f;
    }
    if (!dropped.isEmpty())
        AppSnackBar::show(this,
                          QStringLiteral("Se han descartado archivos que no son del tipo elegido: %1")
                              .arg(dropped.join(QStringLiteral(", "))),
                          AppColors::of(this).warning);
    if (chosen.isEmpty()) co_return;
    // A picked file is called by its name until the user gives it a title:
    // the stored file gets a made-up name, and the row would show only its kind.
    for (const PickedFile& f : chosen) {
        const QString key = f.path.value_or(QString());
        // A title already known for this path is kept, so picking the same file again does not
        // overwrite what the user typed.
        if (key.isEmpty() || _titles.contains(key) || _titleControllers.contains(key)) continue;
        // Only the last extension is cut off: "informe.final.pdf" becomes "informe.final". A name
        // such as ".txt" leaves nothing, and the file then gets no title.
        const QString name = QFileInfo(f.name).completeBaseName();
        if (name.isEmpty()) continue;
        _titles.insert(key, name);
        _controllerFor(key, name);
    }
    // "Más" adds to the files waiting, while "Seleccionar archivo" replaces them. Stored
    // references are left alone in both cases.
    if (allowMultiple)
        _picked[kind] << chosen;
    else
        _picked[kind] = chosen;
    _uploadError.reset();
    _rebuildFiles();
    _refresh();
}

// Only trims and skips blank text; the test for scheme and host is made in the URL dialog before
// the address arrives here. Adding an address twice gives two entries that share one title.
void AddEditRowDialog::addUrl(Kind kind, const QString& address) {
    const QString text = address.trimmed();
    if (text.isEmpty()) return;
    _refs[kind] << text;
    _controllerFor(text, _titles.value(text));
    _uploadError.reset();
    _rebuildFiles();
    _refresh();
}

void AddEditRowDialog::removeFileOrUrl(Kind kind, int position) {
    // While a section uploads, finished files move from the picked list to the references and
    // positions shift, so removal waits.
    if (_busy[kind] || position < 0) return;
    if (position < _picked[kind].size()) {
        // The title stays in the maps under the file's path and comes back if the same file is
        // picked again. It is not saved with the row, since handleSave collects titles for
        // references only.
        _picked[kind].removeAt(position);
    } else {
        // Past the picked files the rest counts into the references: with 2 files picked, position
        // 4 is 4 - 2 = 2, the third reference. A position beyond the end is ignored.
        const int at = position - int(_picked[kind].size());
        if (at >= _refs[kind].size()) return;
        const QString ref = _refs[kind].takeAt(at);
        // The same address may stand twice: its title and field go only with the last one.
        if (!_refs[0].contains(ref) && !_refs[1].contains(ref) && !_refs[2].contains(ref)) {
            _titles.remove(ref);
            if (AppTextController* c = _titleControllers.take(ref)) c->deleteLater();
        }
    }
    _rebuildFiles();
    _refresh();
}

// Runs on every change of a title's text. An emptied title is removed instead of being kept as an
// empty string. The sections are not rebuilt here, as that would replace the field while the user
// types in it.
void AddEditRowDialog::updateFileTitle(const QString& key, const QString& text) {
    if (key.isEmpty()) return;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        _titles.remove(key);
    else
        _titles.insert(key, trimmed);
}

// Uploads the picked files of one kind, one after another, always taking the first. True means
// nothing is left waiting; false means that an upload failed or the dialog has gone. If the second
// of three files fails, the first is already a reference and the other two stay picked, so the
// next save starts with the one that failed.
QCoro::Task<bool> AddEditRowDialog::_uploadKind(Kind kind) {
    QPointer<AddEditRowDialog> self(this);
    if (_picked[kind].isEmpty()) co_return true;
    _busy[kind] = true;
    _rebuildFiles();
    _refresh();
    bool ok = true;
    while (self && !_picked[kind].isEmpty()) {
        const PickedFile file = _picked[kind].first();
        const QString path = file.path.value_or(QString());
        std::exception_ptr failure;
        QString reference;
        // May be called after the dialog has closed, so it holds a QPointer and its own copy of
        // the path. An unknown or zero total is skipped, which also avoids dividing by zero.
        auto progress = [self, path](qint64 sent, qint64 total) {
            if (!self || total <= 0) return;
            self->_progress.insert(path, double(sent) / double(total));
            // The bar is looked up on each call because a rebuild may have replaced it. With 512
            // of 2048 bytes sent it is set to 250.
            if (auto* bar = self->findChild<QProgressBar*>(QString::fromUtf8("progress:") + path))
                bar->setValue(int(1000.0 * double(sent) / double(total)));
        };
        try {
            reference = co_await CatalogFileUpload::send(_catalog.id, file, fileTypeOf(kind), {}, progress);
        } catch (...) {
            // The exception is only stored here and dealt with below, so that the check for a
            // closed dialog comes before members are touched, whether the upload worked or not.
            failure = std::current_exception();
        }
        if (!self) co_return false;
        if (failure) {
            _uploadError = QString::fromUtf8(kUploadErrors[kind]).arg(errorText(failure));
            ok = false;
            break;
        }
        // Uploaded: from now on it is a stored reference, so that a second
        // save uploads only what is still pending.
        _picked[kind].removeFirst();
        _refs[kind] << reference;
        _moveTitle(path, reference);
        _rebuildFiles();
    }
    if (!self) co_return false;
    // Reached after success and failure alike, so a failed upload does not leave the section and
    // the save button blocked.
    _busy[kind] = false;
    _rebuildFiles();
    _refresh();
    co_return ok;
}

// Makes the input that stands beside the field, or returns nullptr for types that are simply
// typed. A chooser holds no value of its own: it writes into the field's controller, and
// validation and saving read the text from there.
QWidget* AddEditRowDialog::_chooserFor(const QString& name, const columns::ColumnSetting& setting,
                                       AppTextController* controller) {
    using columns::ColumnType;
    switch (setting.type) {
    case ColumnType::boolean:
    case ColumnType::list:
    case ColumnType::rating: {
        // The values the column takes, as shown; choosing one puts it in the field.
        auto* box = new QComboBox;
        box->setAccessibleName(QStringLiteral("Elegir %1").arg(name));
        // Item 0 is only a prompt. The values start at 1, which is why index 0 is treated as no
        // choice below.
        box->addItem(QStringLiteral("Elegir…"), QString());
        QStringList values;
        if (setting.type == ColumnType::boolean)
            values = {QStringLiteral("Sí"), QStringLiteral("No")};
        else if (setting.type == ColumnType::list)
            values = setting.options;
        else
            for (int r = 0; r <= columns::kRatingMax; ++r)
                values << columns::displayText(ColumnType::rating, QString::number(r));
        for (const QString& v : values)
            box->addItem(v, v);
        // Only an optional column may be emptied from the list; this entry writes an empty text
        // into the field.
        if (!setting.required) box->addItem(QStringLiteral("(vacío)"), QStringLiteral(""));
        // Preselects the value that the field already shows. No match gives -1, and that ends on
        // the prompt just as 0 does.
        const int at = box->findData(controller->text());
        box->setCurrentIndex(at > 0 ? at : 0);
        // The activated signal comes from the user's choice and not from setCurrentIndex, so the
        // preselection above does not write to the field.
        connect(box, &QComboBox::activated, this, [box, controller](int index) {
            if (index > 0) controller->setText(box->itemData(index).toString());
        });
        _choosers.insert(name, box);
        return box;
    }
    case ColumnType::date: {
        QPointer<AddEditRowDialog> self(this);
        auto* button = new AppButton(
            QStringLiteral("Elegir fecha"),
            [self, name, controller] {
                if (self) startDetached(self->_chooseDate(name, controller), QStringLiteral("elegir fecha"));
            },
            AppIcon(AppIconKind::calendar), AppButtonVariant::secondary);
        button->setAccessibleName(QStringLiteral("Elegir fecha de %1").arg(name));
        _choosers.insert(name, button);
        return button;
    }
    case ColumnType::link: {
        // Opened outside through the checked opener (http, https and mailto only).
        auto* button = new AppButton(
            QStringLiteral("Abrir"),
            [controller] {
                // The text is read at the moment of the click and converted as a link. Text that
                // does not convert, or that is empty, opens nothing.
                columns::ColumnSetting link;
                link.type = ColumnType::link;
                if (const auto address =
                        columns::toCanonical(link, controller->text().trimmed(), columns::Form::entered);
                    address && !address->isEmpty())
                    openExternalUrl(QUrl(*address));
            },
            AppIcon(AppIconKind::openInNew), AppButtonVariant::secondary);
        button->setAccessibleName(QStringLiteral("Abrir el enlace de %1").arg(name));
        _choosers.insert(name, button);
        return button;
    }
    // With no chooser, the constructor gives the field the full width.
    case ColumnType::text:
    case ColumnType::number:
        break;
    }
    return nullptr;
}

// Name and controller are taken by value because the coroutine goes on after its caller has
// returned; the QPointer shows whether the controller is still there.
QCoro::Task<void> AddEditRowDialog::_chooseDate(QString name, QPointer<AppTextController> controller) {
    QPointer<AddEditRowDialog> self(this);
    columns::ColumnSetting date;
    date.type = columns::ColumnType::date;
    const std::optional<QString> current =
        controller ? columns::toCanonical(date, controller->text(), columns::Form::entered) : std::nullopt;
    // The calendar opens on the date in the field, read from its canonical ISO form: "31/12/2026"
    // opens on that day. An empty field or text that is no date opens on today.
    const QDate start =
        current && !current->isEmpty() ? QDate::fromString(*current, Qt::ISODate) : QDate::currentDate();
    const QString title = QStringLiteral("Fecha de %1").arg(name);
    std::function<QWidget*()> builder = appDateDialog(title, start);
    const QVariant chosen = co_await showAppDialog(this, builder);
    if (!self || !controller || !chosen.isValid()) co_return;
    // Written in the form that the field's hint names, so a chosen date goes through the same
    // validation and conversion as a typed one.
    controller->setText(chosen.toDate().toString(QStringLiteral("dd/MM/yyyy")));
}

// Runs from the button, Return in the last field and Ctrl+S. Files are uploaded only once the form
// is valid, and the save callback is reached only if no upload failed; otherwise the dialog stays
// open for another try.
QCoro::Task<void> AddEditRowDialog::handleSave() {
    QPointer<AddEditRowDialog> self(this);
    if (_isSaving || isBusy()) co_return;
    if (!_form->validate()) {
        AppSnackBar::show(this, QStringLiteral("Por favor, corrige los errores en el formulario"),
                          AppColors::of(this).warning);
        co_return;
    }
    // An error from an earlier try is cleared first, because whether _uploadError is set decides
    // below if the row is saved.
    _uploadError.reset();
    _refresh();
    // The column values are collected before the first upload, so they are the ones that the form
    // has just validated.
    OrderedStringMap data;
    for (const auto& [name, controller] : _controllers) {
        // Stored in the column's canonical form; the form has checked that it converts.
        const columns::ColumnSetting setting = _catalog.columnSettings.of(name);
        const QString text = controller->text().trimmed();
        data.append(name, columns::toCanonical(setting, text, columns::Form::entered).value_or(text));
    }

    for (int k = 0; k < 3; ++k) {
        // The result is not needed, since _uploadError records a failure. The remaining sections
        // are still uploaded, which leaves less for the next try; if two of them fail, the later
        // message replaces the earlier one.
        co_await _uploadKind(Kind(k));
        if (!self) co_return;
    }

    // Titles are collected after the uploads, when the picked files have become references and
    // their titles have moved with them.
    OrderedStringMap titles;
    for (const QStringList& refs : _refs) {
        for (const QString& r : refs) {
            const AppTextController* c = _titleControllers.value(r);
            // The text in the title field wins, and _titles serves when that text is blank or
            // there is no controller. A reference without a title in either place is left out of
            // the map.
            const QString t = (c && !c->text().trimmed().isEmpty() ? c->text() : _titles.value(r)).trimmed();
            if (!t.isEmpty()) titles.insert(r, t);
        }
    }
    RowFiles files;
    // The first reference becomes the single file and the others the list: a, b, c gives a and the
    // list b, c. An empty section leaves both unset.
    auto split = [](const QStringList& refs, std::optional<QString>& one, QStringList& rest) {
        if (refs.isEmpty()) return;
        one = refs.first();
        rest = refs.mid(1);
    };
    split(_refs[images], files.image, files.images);
    split(_refs[documents], files.document, files.documents);
    split(_refs[multimedia], files.multimedia, files.multimediaFiles);
    files.fileTitles = titles;
    Log::line(QStringLiteral("📝 Títulos de archivos a guardar:"));
    for (const auto& [ref, t] : titles)
        Log::line(QStringLiteral("   %1: \"%2\"").arg(ref, t));

    if (!_uploadError) {
        // The state is set before the caller closes the dialog.
        _isSaving = true;
        _refresh();
        // The callback may close the dialog, so no member is used after it.
        if (_onSave) _onSave(data, files);
        co_return;
    }
    _refresh();
    // At least one upload failed. Files that did go up stay in the sections as references and are
    // not sent again by the next save.
    AppSnackBar::show(this, *_uploadError, AppColors::of(this).danger);
}
