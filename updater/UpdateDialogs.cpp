#include "UpdateDialogs.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
void logLine(const QString& text) {
    qInfo().noquote() << text;
}
QString appName() {
    const QString name = QGuiApplication::applicationDisplayName();
    return name.isEmpty() ? QStringLiteral("Orquel Catálogo") : name;
}
// Hands an address from the feed to the opener when it is an http or https one.
bool openFromFeed(const std::function<bool(const QUrl&)>& openUrl, const QUrl& url) {
    // The address is checked before the opener is looked at, so a refused scheme is logged as such
    // even when no opener was set. The log gets just the scheme, not the address.
    if (!isAllowedDownloadUrl(url)) {
        logLine(QStringLiteral("⚠️ Dirección de actualización rechazada (solo http y https): %1")
                    .arg(url.scheme()));
        return false;
    }
    // Calling an empty std::function throws std::bad_function_call, so a missing opener has to be
    // caught here.
    if (!openUrl) {
        logLine(QStringLiteral("⚠️ No hay forma de abrir la descarga en este sistema"));
        return false;
    }
    return openUrl(url);
}
} // namespace

namespace {
// What a refused resource gives. An image must be a real (empty) one: given no
// image, the text layout loads the name itself as a file path.
QVariant refusedResource(int type) {
    if (type == QTextDocument::ImageResource) {
        QImage blank(1, 1, QImage::Format_ARGB32);
        blank.fill(Qt::transparent);
        return blank;
    }
    return QString();
}
} // namespace

QVariant NotesDocument::loadResource(int type, const QUrl& name) {
    Q_UNUSED(name)
    if (auto* browser = qobject_cast<NotesBrowser*>(parent())) ++browser->_refused;
    return refusedResource(type);
}

NotesBrowser::NotesBrowser(QWidget* parent)
    : QTextBrowser(parent) {
    // The document is a child of the browser and is destroyed with it. It replaces the default
    // document, whose loading would not go through the override above.
    setDocument(new NotesDocument(this));
    setOpenExternalLinks(false);
    // With link opening off, a click neither navigates the browser nor opens anything by itself.
    // It just emits anchorClicked, which UpdateFoundDialog connects to openFromFeed.
    setOpenLinks(false);
}

// Covers requests made to the browser itself rather than to its document; both add to the same
// counter.
QVariant NotesBrowser::loadResource(int type, const QUrl& name) {
    Q_UNUSED(name)
    ++_refused;
    return refusedResource(type);
}

UpdateFoundDialog::UpdateFoundDialog(const AppcastItem& item, const QString& currentVersion,
                                     std::function<bool(const QUrl&)> openUrl, QWidget* parent)
    : QDialog(parent)
    , _item(item)
    , _openUrl(std::move(openUrl)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Actualización disponible"));
    auto* layout = new QVBoxLayout(this);

    _headline = QStringLiteral("Hay una versión nueva de %1: %2").arg(appName(), item.displayVersion);
    // The version text comes from the feed, so it is escaped before it goes into markup: a version
    // "<i>2" appears as typed. _headline keeps the unescaped text for headline().
    auto* headline = new QLabel(QStringLiteral("<b>%1</b>").arg(_headline.toHtmlEscaped()), this);
    headline->setObjectName(QStringLiteral("headline"));
    layout->addWidget(headline);
    auto* installed = new QLabel(
        QStringLiteral("Tienes la versión %1. ¿Quieres descargar la nueva?").arg(currentVersion), this);
    installed->setWordWrap(true);
    layout->addWidget(installed);

    auto* notesTitle = new QLabel(QStringLiteral("Novedades:"), this);
    layout->addWidget(notesTitle);
    _notes = new NotesBrowser(this);
    _notes->setObjectName(QStringLiteral("notes"));
    // Following a link in the notes leaves the dialog open, unlike download(). The opener's result
    // is not used.
    connect(_notes, &QTextBrowser::anchorClicked, this,
            [this](const QUrl& url) { openFromFeed(_openUrl, url); });
    if (!item.notes.isEmpty()) {
        // Plain notes go through setPlainText so that their line breaks survive; as HTML they
        // would collapse into spaces.
        if (Qt::mightBeRichText(item.notes))
            _notes->setHtml(item.notes);
        else
            _notes->setPlainText(item.notes);
    } else if (item.notesUrl.isValid() && !item.notesUrl.isEmpty()) {
        // parseAppcast does not filter notesUrl, so a link with another scheme can be displayed,
        // but clicking it ends in openFromFeed's refusal. Encoding and escaping keep a quote in
        // the address from ending the href early.
        _notes->setHtml(QStringLiteral("<a href=\"%1\">Ver las notas de la versión</a>")
                            .arg(item.notesUrl.toString(QUrl::FullyEncoded).toHtmlEscaped()));
    } else {
        _notes->setPlainText(QStringLiteral("Esta versión no trae notas."));
    }
    layout->addWidget(_notes, 1);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* download = buttons->addButton(QStringLiteral("Descargar"), QDialogButtonBox::AcceptRole);
    download->setObjectName(QStringLiteral("download"));
    download->setDefault(true);
    QPushButton* later = buttons->addButton(QStringLiteral("Más tarde"), QDialogButtonBox::RejectRole);
    later->setObjectName(QStringLiteral("later"));
    // The buttons are wired one by one instead of through the box's accepted signal, since
    // download() has to call the opener before it accepts.
    connect(download, &QPushButton::clicked, this, &UpdateFoundDialog::download);
    connect(later, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(460, 360);
}

QString UpdateFoundDialog::headline() const {
    return _headline;
}
QString UpdateFoundDialog::notesText() const {
    return _notes->toPlainText();
}

void UpdateFoundDialog::download() {
    // Only the browser sees the download; nothing is run from here.
    openFromFeed(_openUrl, _item.downloadUrl);
    // The dialog closes whether or not the address was opened. As it deletes itself on closing, a
    // pointer to it must not be used once the event loop has run again.
    accept();
}

QWidget* makeUpToDateBox(const QString& currentVersion) {
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Buscar actualizaciones"),
                                QStringLiteral("Ya tienes la última versión"), QMessageBox::Ok);
    box->setInformativeText(
        QStringLiteral("%1 %2 es la versión más reciente disponible.").arg(appName(), currentVersion));
    // The box has no parent, so this attribute is what frees it. A caller that never shows it has
    // to delete it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    return box;
}

QWidget* makeCheckFailedBox(const QString& error) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Buscar actualizaciones"),
                                QStringLiteral("No se pudo buscar actualizaciones"), QMessageBox::Ok);
    box->setInformativeText(error);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Non-modal, so the program stays usable while the message is up and show() returns at once to
    // the check that failed.
    box->setModal(false);
    return box;
}
