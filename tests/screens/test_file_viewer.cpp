// The file viewer page and the catalog's file browser: the decision tables
// (kind, YouTube ids, download names, text and RTF), then the page against
// fake viewer plug-ins, with stored files from the real orquel-server and
// plain web files from a scripted local server.
#include "../integration/ClientFixture.h"
#include "../server/ServerHarness.h"
#include "DesktopPlugins.h"
#include "FakeFileSelector.h"
#include "FakeSystemAppearance.h"
#include "FakeViewers.h"
#include "ModelTester.h"
#include "PdfViewerPlugin.h"
#include "ScriptedHttpServer.h"
#include "ShareSheet.h"
#include "UrlOpener.h"
#include "controls/AppButton.h"
#include "controls/AppCard.h"
#include "controls/AppIconButton.h"
#include "controls/AppPageStack.h"
#include "controls/AppSheet.h"
#include "controls/AppSnackBar.h"
#include "controls/AppText.h"
#include "models/FileViewerRules.h"
#include "services/FileCacheService.h"
#include "services/ImageDecoder.h"
#include "theme/AppAppearance.h"
#include "theme/AppColors.h"
#include "utils/Log.h"
#include "views/catalogs/CatalogDetailView.h"
#include "views/catalogs/FilesModalDialog.h"
#include "views/viewer/FileViewerView.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSlider>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>
#include <QTimer>

namespace {

using R = FileViewerRules;

// Polls done() every 10 ms with the event loop running, for 800 rounds at most by default, and
// asks once more after the last wait. It only samples the condition: something that becomes true
// and false again between two checks goes unnoticed.
template <typename F> bool eventually(F done, int ms = 8000) {
    for (int waited = 0; waited < ms && !done(); waited += 10)
        QTest::qWait(10);
    return done();
}

// Stands in for the desktop's opener and accepts any address, so whatever turns up in the list is
// what the page itself let through.
class RecordingUrlOpener : public UrlOpener {
public:
    QList<QUrl> opened;
    bool openUrl(const QUrl& url) override {
        opened << url;
        return true;
    }
};

class RecordingShareSheet : public ShareSheet {
public:
    QList<QStringList> shared;
    bool shareFiles(const QStringList& paths) override {
        shared << paths;
        return true;
    }
};

// One flat colour in a size the caller picks. The tests recognise the picture by that size: 40 x
// 20 after decoding means these bytes, against the 1 x 1 placeholder of a refused picture. PNG
// keeps the size exactly.
QByteArray pngBytes(int w = 40, int h = 20) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// With hidden files included, an empty result also rules out a partial download kept under a dot
// name.
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

// ---------------------------------------------------------------- rules

TEST(FileViewerRulesTest, KindOfAFile) {
    // The shape of a stored address: the folder after the catalog ("document/", "image/") tells
    // the kind, so the ".md" file below is a document although its extension alone would make it
    // text.
    const QString key = QStringLiteral("https://b.s3.eu-central-1.amazonaws.com/users/u1/catalogs/c1/");
    const struct {
        QString address;
        const char* name;
        FileType kind;
    } cases[] = {
        // Text rules come before the picture and PDF rules; the name counts for them.
        {"https://files.example.com/descarga/123", "informe.MD", FileType::text},
        {"https://files.example.com/a.pdf?x=1", "notas.txt", FileType::text},
        {"https://files.example.com/datos.json", "", FileType::text},
        {"https://files.example.com/registro.LOG", "", FileType::text},
        // "/document/" wins over everything but streaming.
        {"https://files.example.com/document/x.png", "", FileType::document},
        {key + "document/0b6e3a86-5f1c-4b35-9a55-2c3f8a1d9e77.md", "Informe", FileType::document},
        {key + "image/0b6e3a86-5f1c-4b35-9a55-2c3f8a1d9e77.jpeg", "Foto", FileType::image},
        // Pictures by the address only; the name is not looked at.
        {"https://files.example.com/foto.WEBP", "", FileType::image},
        {"https://files.example.com/descarga", "foto.png", FileType::other},
        {"https://files.example.com/manual.pdf", "", FileType::document},
        {"https://files.example.com/descarga", "manual.PDF", FileType::document},
        {"https://files.example.com/carta.docx", "", FileType::document},
        {"https://files.example.com/clip.MOV", "", FileType::multimedia},
        {"https://files.example.com/descarga", "clip.mkv", FileType::multimedia},
        {"https://files.example.com/tema.flac", "", FileType::multimedia},
        {"https://files.example.com/multimedia/sin-extension", "", FileType::multimedia},
        // Streaming links, and "player" or "embed" anywhere.
        {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", "", FileType::multimedia},
        {"https://vimeo.com/123456", "informe.pdf", FileType::multimedia},
        {"https://files.example.com/mediaplayer/informe.pdf", "", FileType::multimedia},
        {"https://www.facebook.com/watch?v=1", "", FileType::multimedia},
        {"https://www.facebook.com/perfil", "", FileType::other},
        {"https://files.example.com/archivo.zip", "archivo.zip", FileType::other},
        {"", "", FileType::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.toStdString() + " | " + c.name);
        EXPECT_EQ(R::_getFileType(c.address, QString::fromUtf8(c.name)), c.kind);
    }
    EXPECT_TRUE(R::_isMarkdown("https://files.example.com/descarga/123", "informe.MD"));
    EXPECT_TRUE(R::_isMarkdown(key + "document/0b6e3a86.md", ""));
    EXPECT_TRUE(R::_isStreamingVideo("https://files.example.com/player/a.pdf"));
    EXPECT_FALSE(R::_isStreamingVideo("https://files.example.com/a.pdf"));
    // Query and fragment are cut off before the extension is taken, so neither "pdf" nor "png"
    // wins here. Only the last suffix counts, in lower case: "b.tar.GZ" gives "gz".
    EXPECT_EQ(R::_extensionOf("https://x.example.com/a/b.tar.GZ?q=1.pdf#f.png"), "gz");
    // The dot in the folder "carpeta.v2" is no extension of the file. The address has none, so the
    // name supplies it.
    EXPECT_EQ(R::_extensionOf("https://x.example.com/carpeta.v2/archivo", "Nota.TXT"), "txt");
    EXPECT_TRUE(R::isMonospaceText("https://x.example.com/datos.csv"));
    EXPECT_FALSE(R::isMonospaceText("https://x.example.com/notas.md"));
}

// The accepted ids have 11 characters, among them letters, digits, "_" and "-", as in
// "abc_DEF-123". Shorter, longer or quoted values give an empty id, and so does a well-formed id
// on another host. The rest of the query is ignored wherever it stands around "v=".
TEST(FileViewerRulesTest, YouTubeIds) {
    const struct {
        const char* address;
        const char* id;
    } cases[] = {
        {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},
        {"https://m.youtube.com/watch?feature=share&v=dQw4w9WgXcQ&t=10", "dQw4w9WgXcQ"},
        {"https://youtu.be/dQw4w9WgXcQ?t=42", "dQw4w9WgXcQ"},
        {"https://www.youtube.com/shorts/abc_DEF-123?feature=share", "abc_DEF-123"},
        // Only watch, shorts and short links carry an id.
        {"https://www.youtube.com/embed/dQw4w9WgXcQ", ""},
        {"https://www.youtube.com/@canal/videos", ""},
        {"https://www.youtube.com/shorts/", ""},
        {"https://youtu.be/", ""},
        // Anything that is not an id never reaches a page or an address.
        {"https://www.youtube.com/watch?v=%22%3E%3Cscript%3Ealert(1)%3C/script%3E", ""},
        {"https://www.youtube.com/watch?v=\"><script>alert(1)</script>", ""},
        {"https://youtu.be/abc\"onload=\"x", ""},
        {"https://www.youtube.com/watch?v=abc", ""},
        {"https://www.youtube.com/watch?v=aaaaaaaaaaaaaaaaaaaaa", ""},
        {"https://vimeo.com/watch?v=dQw4w9WgXcQ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(R::_extractYouTubeVideoId(QString::fromUtf8(c.address)), QString::fromUtf8(c.id));
    }
    // The id is checked again when the page is built: an invalid one gives an empty string instead
    // of HTML, so a caller that skipped the extraction still cannot put markup into the page. The
    // watch address follows the same rule.
    const QString html = R::_getYouTubeEmbedHtml("dQw4w9WgXcQ");
    EXPECT_TRUE(html.startsWith("<!DOCTYPE html>"));
    EXPECT_TRUE(html.contains("id=\"youtube-player\""));
    // The separators are written as "&amp;" because the address stands inside an HTML attribute.
    // The origin parameter names the same host as the frame.
    EXPECT_TRUE(
        html.contains("https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?rel=0&amp;modestbranding=1&amp;"
                      "playsinline=1&amp;enablejsapi=1&amp;autoplay=0&amp;controls=1&amp;fs=1&amp;iv_load_"
                      "policy=3&amp;origin=https://www.youtube-nocookie.com\""))
        << html.toStdString();
    EXPECT_TRUE(html.contains("user-scalable=no"));
    EXPECT_TRUE(html.contains("allowfullscreen"));
    EXPECT_TRUE(R::_getYouTubeEmbedHtml("\"><script>").isEmpty());
    EXPECT_EQ(R::youTubeWatchUrl("dQw4w9WgXcQ"), QUrl("https://www.youtube.com/watch?v=dQw4w9WgXcQ"));
    EXPECT_TRUE(R::youTubeWatchUrl("a b").isEmpty());
}

// The name is trimmed and stripped first, then gets the extension of the address unless it already
// ends with it in any case: "foto" becomes "foto.jpeg", "Foto.JPEG" stays, "foto.png" becomes
// "foto.png.jpeg". Without a name the last part of the address is used if it has an extension,
// else "archivo_descargado" with an extension from the address or the kind. A name made only of
// slashes is empty after stripping and counts as no name. U+202E, which reverses the text shown
// after it, is dropped as well.
TEST(FileViewerRulesTest, DownloadNames) {
    const struct {
        const char* address;
        QString name;
        FileType kind;
        QString expected;
    } cases[] = {
        {"https://x.example.com/a/b.jpeg", "foto", FileType::image, "foto.jpeg"},
        {"https://x.example.com/a/b.jpeg", "Foto.JPEG", FileType::image, "Foto.JPEG"},
        {"https://x.example.com/a/b.jpeg", "  foto.png ", FileType::image, "foto.png.jpeg"},
        {"https://x.example.com/imagen.png/ver", "", FileType::image, "archivo_descargado.png"},
        {"https://x.example.com/ver", "", FileType::document, "archivo_descargado.pdf"},
        {"https://x.example.com/ver", "", FileType::text, "archivo_descargado.txt"},
        {"https://x.example.com/ver", "", FileType::multimedia, "archivo_descargado.mp4"},
        {"https://x.example.com/ver", "", FileType::other, "archivo_descargado"},
        {"https://x.example.com/dir/informe.pdf", "", FileType::document, "informe.pdf"},
        // No folders, no control characters in what the save panel proposes.
        {"https://x.example.com/a.txt", "../../etc/passwd", FileType::text, "....etcpasswd.txt"},
        {"https://x.example.com/a.txt", "C:\\temp\\nota.txt", FileType::text, "C:tempnota.txt"},
        {"https://x.example.com/a.txt", QString::fromUtf8("no\ta\nme\x01.txt"), FileType::text, "noame.txt"},
        {"https://x.example.com/a.txt", QString::fromUtf8("año\u202Etxt.exe"), FileType::text,
         "añotxt.exe.txt"},
        {"https://x.example.com/a.txt", "/\\", FileType::text, "a.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address + (" | " + c.name.toStdString()));
        EXPECT_EQ(R::_downloadFileName(QString::fromUtf8(c.address), c.name, c.kind), c.expected);
    }
}

TEST(FileViewerRulesTest, TextDecodingAndRtf) {
    EXPECT_EQ(R::decodeText(QByteArray("a\xc3\xb1o")), QString::fromUtf8("año"));
    // UTF-16 (with its byte order mark) is read as UTF-8: replacement characters, not a failure.
    QStringEncoder utf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    // The bytes start with the UTF-16 byte order mark, which is never valid UTF-8, so at least one
    // replacement character is certain.
    const QByteArray bytes = utf16.encode(QString::fromUtf8("año ñandú"));
    const QString decoded = R::decodeText(bytes);
    EXPECT_FALSE(decoded.isEmpty());
    EXPECT_TRUE(decoded.contains(QChar::ReplacementCharacter));

    // Control words turn into spaces first. The first group then runs from the outermost "{" to
    // the first "}", the one after "Arial;", and is removed as a whole. The second "}" of the font
    // table and the one closing the document have no "{" left before them, so they stay in the
    // result.
    EXPECT_EQ(
        R::reduceRtf(
            "{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Arial;}}\\f0\\fs24 Hola mundo, esto es una prueba.}"),
        "} Hola mundo, esto es una prueba.}");
    // With a single group in the font table nothing stays in front: the text from the first "{" to
    // the "}" after "Arial;" goes, and "Hola}" remains. Its 5 characters are below kMinRtfText,
    // the case in which the page shows a message instead of text.
    EXPECT_EQ(R::reduceRtf("{\\rtf1\\ansi {\\fonttbl Arial;} Hola}"), "Hola}");
    EXPECT_LT(R::reduceRtf("{\\rtf1\\ansi {\\fonttbl Arial;} Hola}").size(), R::kMinRtfText);
    // A long reduced text is shown as paragraphs, broken at sentence ends, nothing lost.
    QString longText;
    // Each sentence takes 30 to 32 characters with its space, about 12,700 in all. Lines within
    // the bound checked below need at least 17 pieces, well over the 10 breaks asked for.
    for (int i = 0; i < 400; ++i)
        longText += QStringLiteral("Frase número %1 del documento. ").arg(i);
    longText = longText.trimmed();
    const QString split = R::splitLongLine(longText, 500);
    EXPECT_GT(split.count(u'\n'), 10);
    for (const QString& line : split.split(u'\n')) {
        // The limit of 500 is a target, not a maximum: a line may run on to reach the end of a
        // sentence, and the bound leaves 290 characters for that.
        EXPECT_LE(line.size(), 500 + 250 + 40);
        EXPECT_TRUE(line.endsWith(u'.')) << line.toStdString();
    }
    // A copy, because QString::replace changes the string in place. Each break took the place of
    // one space, so turning the breaks back into spaces must give the original text, character for
    // character.
    QString joined = split;
    EXPECT_EQ(joined.replace(u'\n', u' '), longText);
    EXPECT_EQ(R::splitLongLine("corto"), "corto");
    // A line without spaces is broken where it stands: laid out whole, a
    // megabyte of "{" held the window for 50 s.
    const QStringList pieces = R::splitLongLine(QString(5000, u'{'), 2000).split(u'\n');
    EXPECT_EQ(pieces, (QStringList{QString(2000, u'{'), QString(2000, u'{'), QString(1000, u'{')}));
}

// The brace groups go in one pass, as the pattern \{[^}]*\} removed them,
// whose search tried every "{" against the rest of the text (a run of "{"
// without "}" took 25 s of CPU per MB).
TEST(FileViewerRulesTest, RtfBraceGroupsGoInOnePass) {
    // The reference result, made with three patterns in a fixed order: control words to spaces,
    // groups removed, white space collapsed. [^}] also matches "{", so a group begins at the first
    // open brace and ends at the first closing one: "{{a}b}c" loses "{{a}" and gives "b}c".
    // reduceRtf must agree on every case.
    auto byPattern = [](const QString& rtf) {
        QString text = rtf;
        text.replace(QRegularExpression(QStringLiteral("\\\\[a-z]+\\d*\\s?")), QStringLiteral(" "));
        text.replace(QRegularExpression(QStringLiteral("\\{[^}]*\\}")), QString());
        text.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
        return text.trimmed();
    };
    const QString cases[] = {
        "{a}b",    "{{a}b}c", "a{b",        "}{",       "{\\rtf1 {{{ x",
        "x{y}z{w", "{}{}{}",  "a}b{c}d}e{", "{{{{{{{}", "texto {\\b negrita} fin",
    };
    for (const QString& c : cases)
        EXPECT_EQ(R::reduceRtf(c), byPattern(c)) << c.toStdString();
    // A megabyte of "{" that never closes: nothing to remove.
    const QString braces = QStringLiteral("{\\rtf1 ") + QString(1 << 20, u'{') + QStringLiteral(" texto");
    // The control word and the space after it become one space, so the text starts with "{ ". The
    // 1,048,576 braces after it have no "}" to end a group and all stay.
    EXPECT_EQ(R::reduceRtf(braces), QStringLiteral("{ ") + QString(1 << 20, u'{') + QStringLiteral(" texto"));
}

namespace {

// Wraps the given elements in an 8 x 8 picture with a red square. The square is always drawn, so a
// decoded result is never empty just because the inner element showed nothing. Both the plain and
// the xlink form of href can be used inside.
QByteArray svg(const QByteArray& inside) {
    return R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
           R"(width="8" height="8"><rect width="8" height="8" fill="red"/>)" +
           inside + "</svg>";
}

} // namespace

// Pictures from outside are decoded as raster formats; SVG only when it
// names nothing outside itself (Qt SVG reads the local files an <image>
// names, and a <use> may name another document).
TEST(FileViewerPictures, SvgThatNamesOutsideFilesIsNotDecoded) {
    QTemporaryDir dir;
    const QString secret = dir.filePath("secreto.png");
    QFile f(secret);
    // The file really exists and holds a valid picture, so a decoder that followed one of the
    // links would find something to load.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(pngBytes());
    f.close();
    const QByteArray png64 = "data:image/png;base64," + pngBytes().toBase64();
    // The forbidden reference is one level down: the outer SVG only names a data: address, and the
    // SVG inside it names the file. Looking at the outer document alone would let it pass.
    const QByteArray svg64 =
        "data:image/svg+xml;base64," +
        svg(R"(<image width="8" height="8" href="file://)" + secret.toUtf8() + R"("/>)").toBase64();
    const struct {
        const char* what;
        QByteArray bytes;
        bool decoded;
    } cases[] = {
        {"a PNG", pngBytes(), true},
        {"a self-contained SVG", svg(R"(<defs><rect id="r" width="2" height="2"/></defs><use href="#r"/>)"),
         true},
        {"an SVG with a PNG inside", svg(R"(<image width="8" height="8" href=")" + png64 + R"("/>)"), true},
        {"an <image> naming a file: address",
         svg(R"(<image width="8" height="8" href="file://)" + secret.toUtf8() + R"("/>)"), false},
        {"an <image> naming an absolute path",
         svg(R"(<image width="8" height="8" xlink:href=")" + secret.toUtf8() + R"("/>)"), false},
        {"an <image> naming a relative path", svg(R"(<image width="8" height="8" href="secreto.png"/>)"),
         false},
        {"a <use> naming another document", svg(R"(<use href="otro.svg#a"/>)"), false},
        {"an SVG inside an SVG", svg(R"(<image width="8" height="8" href=")" + svg64 + R"("/>)"), false},
        {"not XML after the start", "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The check and both decoders must agree on each input. For a refused one the decoders
        // return a null image, also when the picture is asked for in a smaller size.
        EXPECT_EQ(ImageDecoder::isSelfContained(c.bytes), c.decoded);
        EXPECT_EQ(!ImageDecoder::decode(c.bytes).isNull(), c.decoded);
        EXPECT_EQ(!ImageDecoder::decodeToCover(c.bytes, QSize(4, 4)).isNull(), c.decoded);
    }
}

// ---------------------------------------------------------------- the page

class FileViewerTest : public ::testing::Test, public ClientFixture {
protected:
    void SetUp() override {
        // The handler looks the path up in `files` when a request comes in, so a test can add or
        // remove files while the server is running.
        web = std::make_unique<ScriptedHttpServer>(
            [this](const ScriptedHttpServer::Request& r) { return answer(QString::fromUtf8(r.path)); });
        setUpClient(apiBase());
        PluginRegistry& registry = PluginRegistry::instance();
        registry.registerPlugin<SystemAppearance>("appearance", std::make_shared<FakeSystemAppearance>());
        registry.registerPlugin<UrlOpener>("opener", opener);
        registry.registerPlugin<FileSelector>("selector", selector);
        registry.registerPlugin<ShareSheet>("share", share);
        registry.registerPlugin<PdfViewer>("pdf", pdf);
        registry.registerPlugin<VideoPlayer>("video", video);
        registry.registerPlugin<WebView>("web", webView);
        AppAppearance::resetForTests();
        AppAppearance::instance().install();
        // The plain widget is the page at the bottom of the stack, so a stack with no viewer open
        // has depth 1.
        stack = std::make_unique<AppPageStack>(new QWidget);
        stack->resize(1024, 700);
        stack->show();
        stack->activateWindow();
        // Qt gives the keyboard focus only to a widget in an active window, and several tests call
        // setFocus() before they press keys.
        ASSERT_TRUE(QTest::qWaitForWindowActive(stack.get()));
    }
    void TearDown() override {
        // The pages go first, then what they left for deferred deletion, so that viewers and
        // players are gone before the client and the appearance they used are taken down.
        stack.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AppAppearance::resetForTests();
        tearDownClient();
    }
    // Asked from SetUp, not from the constructor, so a derived fixture can supply its server's
    // address here. This fixture has no API server and answers with an empty address.
    virtual QString apiBase() const { return QString(); }

    // The plain web files.
    ScriptedHttpServer::Response answer(const QString& path) {
        // The content type says the same for every file, so the page has to find the kind from the
        // address and the name. A path that is not in `files` gets a 404, which the failure tests
        // rely on.
        ScriptedHttpServer::Response r;
        r.contentType = "application/octet-stream";
        if (files.contains(path)) {
            r.body = files.value(path);
        } else {
            r.status = 404;
            r.body = "no existe";
        }
        // The delay also applies to a 404. 1500 ms leaves a test time to close the page before the
        // answer comes.
        if (path.startsWith("/lento/")) r.delayMs = 1500;
        return r;
    }
    QString url(const QString& path) const { return web->baseUrl() + path; }

    // The page is returned as a plain pointer and the stack disposes of it after pop(), so a test
    // that goes on past that point watches it through a QPointer.
    FileViewerView* open(const QString& address, const QString& name) {
        auto* page = new FileViewerView(address, name);
        stack->push(page);
        return page;
    }
    // Checks the state from outside every 10 ms and can miss one that lasts less than that. Tests
    // that care about each state in turn use announced() instead.
    static bool settledIn(FileViewerView* page, const QString& state) {
        return eventually([&] { return page->contentState() == state; });
    }
    AppSnackBar* bar() const { return AppSnackBar::current(stack.get()); }
    // Empty both when there is no bar and when the bar is on its way out, so a test waiting for a
    // new message does not read the old one.
    QString barText() const { return bar() && !bar()->isDismissed() ? bar()->options().message : QString(); }
    // The text buttons of the page's message, by label.
    static AppButton* button(QWidget* page, const QString& label) {
        // isVisibleTo() asks whether the button would show if the page did. Hidden buttons with
        // the same label are passed over, and null means that none can be seen.
        for (AppButton* b : page->findChildren<AppButton*>())
            if (b->label() == label && b->isVisibleTo(page)) return b;
        return nullptr;
    }
    // The states `page` announces from now on, each as it is announced, with
    // "+ Abrir en navegador" when that button can be seen at that moment.
    static std::shared_ptr<QStringList> announced(FileViewerView* page) {
        // Shared between the connection and the test, so the list can still be read after the page
        // is gone. States announced before the connection is made are not in it, so the tests call
        // this right after open().
        auto seen = std::make_shared<QStringList>();
        QObject::connect(page, &FileViewerView::contentChanged, page, [page, seen](const QString& state) {
            *seen << (button(page, "Abrir en navegador") ? state + " + Abrir en navegador" : state);
        });
        return seen;
    }

    std::unique_ptr<ScriptedHttpServer> web;
    QHash<QString, QByteArray> files;
    std::shared_ptr<RecordingUrlOpener> opener = std::make_shared<RecordingUrlOpener>();
    std::shared_ptr<FakeFileSelector> selector = std::make_shared<FakeFileSelector>();
    std::shared_ptr<RecordingShareSheet> share = std::make_shared<RecordingShareSheet>();
    std::shared_ptr<FakePdfViewer> pdf = std::make_shared<FakePdfViewer>();
    std::shared_ptr<FakeVideoPlayer> video = std::make_shared<FakeVideoPlayer>();
    std::shared_ptr<FakeWebView> webView = std::make_shared<FakeWebView>();
    std::unique_ptr<AppPageStack> stack;
};

// One page goes through all the files with setFile(), so each step also checks that the view or
// message of the file before it has given way.
TEST_F(FileViewerTest, TextViewsByKind) {
    QStringEncoder utf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    files["/notas.txt"] = "primera línea\nsegunda línea\n";
    files["/utf16.txt"] = utf16.encode(QString::fromUtf8("año ñandú"));
    files["/vacio.txt"] = "";
    files["/corto.rtf"] = "{\\rtf1\\ansi {\\fonttbl Arial;} Hola}";
    files["/largo.rtf"] =
        "{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Arial;}}\\f0\\fs24 Hola mundo, esto es una prueba.}";
    files["/carta.docx"] = "PK\x03\x04";

    FileViewerView* page = open(url("/notas.txt"), "notas.txt");
    ASSERT_TRUE(settledIn(page, "text"));
    EXPECT_TRUE(page->openInBrowserButton()->isVisibleTo(page));
    EXPECT_TRUE(page->downloadButton()->isVisibleTo(page));
    EXPECT_EQ(page->downloadButton()->accessibleName(), "Descargar");
    ASSERT_TRUE(page->textView());
    EXPECT_TRUE(page->textView()->isReadOnly());
    EXPECT_EQ(page->textView()->toPlainText(), QString::fromUtf8("primera línea\nsegunda línea\n"));
    // The first call tells whether a fixed-pitch font was asked for, the second whether the font
    // Qt found on this machine is one. Either is enough.
    EXPECT_TRUE(page->textView()->document()->defaultFont().fixedPitch() ||
                QFontInfo(page->textView()->document()->defaultFont()).fixedPitch());

    page->setFile(url("/utf16.txt"), "utf16.txt");
    ASSERT_TRUE(settledIn(page, "text"));
    // The previous file ended in "text" too, so the state alone does not prove that the new file
    // is shown. The content has to change as well.
    ASSERT_TRUE(eventually([&] {
        return page->textView() && page->textView()->toPlainText().contains(QChar::ReplacementCharacter);
    }));

    page->setFile(url("/vacio.txt"), "vacio.txt");
    ASSERT_TRUE(settledIn(page, "empty"));
    EXPECT_EQ(page->messageTexts(), QStringList{"No hay contenido para mostrar"});

    // This text reduces to "Hola}", too short to count as extracted, so the message appears. The
    // longer file further down passes the same limit and is shown with its leftover braces.
    page->setFile(url("/corto.rtf"), "corto.rtf");
    ASSERT_TRUE(settledIn(page, "rtf"));
    EXPECT_EQ(page->messageTexts(),
              (QStringList{"Archivo RTF",
                           "No se pudo extraer el texto del archivo RTF. Puedes descargarlo o abrirlo "
                           "en una aplicación externa."}));
    EXPECT_TRUE(button(page, "Descargar"));
    EXPECT_TRUE(button(page, "Abrir externamente"));

    page->setFile(url("/largo.rtf"), "largo.rtf");
    ASSERT_TRUE(settledIn(page, "text"));
    EXPECT_EQ(page->textView()->toPlainText(), "} Hola mundo, esto es una prueba.}");

    page->setFile(url("/carta.docx"), "carta.docx");
    ASSERT_TRUE(settledIn(page, "word"));
    EXPECT_EQ(page->messageTexts().value(0), "Archivo de Word");
    EXPECT_EQ(
        page->messageTexts().value(1),
        "Los archivos .doc y .docx no se pueden visualizar directamente en la app. Puedes descargarlo o "
        "abrirlo en una aplicación externa.");

    // The path was never put into `files`, so the server answers 404 and the status becomes the
    // second line of the message.
    page->setFile(url("/falta.txt"), "falta.txt");
    ASSERT_TRUE(settledIn(page, "textError"));
    EXPECT_EQ(page->messageTexts(), (QStringList{"Error al cargar el archivo", "HTTP 404"}));
    AppButton* openOutside = button(page, "Abrir en navegador");
    ASSERT_TRUE(openOutside);
    QTest::mouseClick(openOutside, Qt::LeftButton);
    EXPECT_EQ(opener->opened, QList<QUrl>{QUrl(url("/falta.txt"))});
}

TEST_F(FileViewerTest, MarkdownStyleAndLinks) {
    files["/descarga/123"] =
        "# Título\n\nTexto con _énfasis_ y **fuerte** y `código`.\n\n"
        "> una cita\n\n```\nbloque();\n```\n\n"
        "[web](https://example.com/a) [mal](javascript:alert(1)) [local](file:///etc/passwd)\n\n"
        "| A | B |\n|---|---|\n| 1 | 2 |\n";
    // The address has no extension. Only "informe.MD" makes this Markdown, and the capital letters
    // do not matter.
    FileViewerView* page = open(url("/descarga/123"), "informe.MD");
    EXPECT_EQ(page->kind(), FileType::text);
    ASSERT_TRUE(settledIn(page, "markdown"));
    QTextBrowser* view = page->markdownView();
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->textInteractionFlags() & Qt::TextSelectableByMouse);
    QTextDocument* doc = view->document();
    const QTextBlock heading = doc->begin();
    EXPECT_EQ(heading.text(), QString::fromUtf8("Título"));
    EXPECT_EQ(heading.blockFormat().headingLevel(), 1);
    EXPECT_EQ(heading.begin().fragment().charFormat().fontWeight(), int(QFont::Bold));
    EXPECT_NEAR(heading.begin().fragment().charFormat().fontPointSize(), 24.0, 0.01);
    // `_x_` is emphasis: italic, not underlined.
    bool sawEmphasis = false, sawCode = false, sawQuote = false, sawBlock = false;
    // A fragment is a run of text with one format, so emphasised words and inline code stand alone
    // and can be compared whole. The expectations sit inside conditions and would not run if a
    // text were absent, which is why each branch sets a flag that is checked after the loop.
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.text() == QString::fromUtf8("énfasis")) {
                sawEmphasis = true;
                EXPECT_TRUE(f.charFormat().fontItalic());
                EXPECT_FALSE(f.charFormat().fontUnderline());
            }
            if (f.text() == QString::fromUtf8("código")) {
                sawCode = true;
                EXPECT_EQ(f.charFormat().background().color(), AppColors::of(page).surface);
            }
            if (f.text() == QString::fromUtf8("una cita")) {
                sawQuote = true;
                EXPECT_TRUE(f.charFormat().fontItalic());
                EXPECT_EQ(f.charFormat().foreground().color(), AppColors::of(page).textSecondary);
            }
            if (f.text().contains(QString::fromUtf8("bloque();"))) {
                sawBlock = true;
                // Inside a frame on `surface` with 12 px around.
                QTextFrame* frame = QTextCursor(b).currentFrame();
                // A block outside any frame of its own reports the root frame, so this proves that
                // the code block was wrapped. It is an ASSERT because the next checks read the
                // format of that frame.
                ASSERT_NE(frame, doc->rootFrame());
                EXPECT_EQ(frame->frameFormat().background().color(), AppColors::of(page).surface);
                EXPECT_EQ(frame->frameFormat().padding(), 12);
            }
        }
    }
    EXPECT_TRUE(sawEmphasis && sawCode && sawQuote && sawBlock);

    // Links go out through the checked opener only: http(s) yes, the rest never.
    emit view->anchorClicked(QUrl("https://example.com/a"));
    emit view->anchorClicked(QUrl("javascript:alert(1)"));
    emit view->anchorClicked(QUrl("file:///etc/passwd"));
    EXPECT_EQ(opener->opened, QList<QUrl>{QUrl("https://example.com/a")});
}

// A Markdown document loads no picture or style sheet it names: not a local
// path, a file: address or a path beside the program (![](/dev/zero) grew
// until the process died). Only the pictures it carries (data: addresses).
TEST_F(FileViewerTest, MarkdownLoadsNothingItNames) {
    QTemporaryDir dir;
    const QString picture = dir.filePath("foto.png");
    QFile f(picture);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(pngBytes());
    f.close();
    QFile css(dir.filePath("estilo.css"));
    ASSERT_TRUE(css.open(QIODevice::WriteOnly));
    css.write("p { color: red; }");
    css.close();
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path()); // where a relative path would be looked for
    const QByteArray own = "data:image/png;base64," + pngBytes().toBase64();
    // A data: address is allowed by itself, but this one holds an SVG that names the file on disk,
    // so it must end as a placeholder like the direct references.
    const QByteArray outside =
        "data:image/svg+xml;base64," +
        svg(R"(<image width="8" height="8" href="file://)" + picture.toUtf8() + R"("/>)").toBase64();
    // The same file is named in four ways: by path, as a file: address, relative to the current
    // folder and from raw HTML. A style sheet and the two data: pictures follow.
    files["/notas.md"] = "# Notas\n\n![ruta](" + picture.toUtf8() + ") ![archivo](file://" +
                         picture.toUtf8() + ") ![relativa](foto.png)\n\n<img src=\"" + picture.toUtf8() +
                         "\">\n\n<link rel=\"stylesheet\" href=\"estilo.css\">\n\n![propia](" + own +
                         ") ![svg](" + outside + ")\n";
    FileViewerView* page = open(url("/notas.md"), "notas.md");
    ASSERT_TRUE(settledIn(page, "markdown"));
    QTextDocument* doc = page->markdownView()->document();
    page->markdownView()->viewport()->grab(); // laid out and painted, pictures asked for
    // Pictures it may not load are an empty 1 x 1 placeholder (so that Qt's
    // image handler does not read the name as a file), its own are shown.
    const struct {
        QString name;
        QSize size;
    } pictures[] = {
        {picture, QSize(1, 1)},
        {QStringLiteral("file://") + picture, QSize(1, 1)},
        {QStringLiteral("foto.png"), QSize(1, 1)},
        {QString::fromLatin1(outside), QSize(1, 1)},
        {QString::fromLatin1(own), QSize(40, 20)},
    };
    for (const auto& c : pictures) {
        SCOPED_TRACE(c.name.left(60).toStdString());
        // Asks the document for each name as the layout does. QVariant converts between QImage and
        // QPixmap, so both reads must give the expected size whichever type was stored.
        const QVariant resource = doc->resource(QTextDocument::ImageResource, QUrl(c.name));
        EXPECT_EQ(resource.value<QImage>().size(), c.size);
        EXPECT_EQ(resource.value<QPixmap>().size(), c.size);
    }
    EXPECT_FALSE(doc->resource(QTextDocument::StyleSheetResource, QUrl("estilo.css")).isValid());
    // The current folder belongs to the whole process, so it is put back for the tests that run
    // after this one.
    QDir::setCurrent(previous);
}

TEST_F(FileViewerTest, RefusedSchemesNeverReachTheOpener) {
    Log::Capture log;
    for (const char* address :
         {"file:///etc/passwd", "smb://servidor/compartido/a.pdf", "javascript:alert(1)"}) {
        SCOPED_TRACE(address);
        FileViewerView* page = open(QString::fromUtf8(address), "archivo");
        // The addresses end in different states, so the test waits until the page is neither
        // preparing nor loading instead of for a state by name.
        ASSERT_TRUE(eventually([&] { return !page->isPreparing() && page->contentState() != "loading"; }));
        page->openAccessUrlExternally();
        // Not every one of these pages offers the button. Where it is there it must lead nowhere
        // too, like the two direct calls around it.
        if (AppButton* b = button(page, "Abrir en navegador")) QTest::mouseClick(b, Qt::LeftButton);
        page->_launchExternal();
        stack->pop();
    }
    EXPECT_TRUE(opener->opened.isEmpty());
    EXPECT_TRUE(log.contains(QString::fromUtf8("⚠️ Dirección rechazada")));
    // Nor does a stored reference naming a local file get read by the page.
    FileViewerView* page = open("file:///etc/hostname.txt", "hostname.txt");
    ASSERT_TRUE(settledIn(page, "textError"));

    // The desktop's opener itself refuses them too.
    UrlOpenerPlugin desktop;
    // The last address has an accepted scheme but no host, so the scheme is not the only thing the
    // opener looks at.
    for (const char* refused : {"file:///etc/passwd", "smb://servidor/x", "javascript:alert(1)",
                                "ftp://x.example.com/a", "https:///sin-servidor"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(desktop.openUrl(QUrl(QString::fromUtf8(refused))));
    }
}

TEST_F(FileViewerTest, PdfPagesZoomAndFailures) {
    files["/manual.pdf"] = "%PDF-1.4 contenido";
    FileViewerView* page = open(url("/manual.pdf"), "Manual");
    ASSERT_TRUE(settledIn(page, "pdf"));
    ASSERT_TRUE(pdf->lastRecord);
    EXPECT_EQ(pdf->lastRecord->bytes, QByteArray("%PDF-1.4 contenido"));
    EXPECT_EQ(page->pdfPageLabel()->text(), QString::fromUtf8("Página 1 de 3"));
    page->setFocus();
    QTest::keyClick(page, Qt::Key_PageDown);
    // The viewer counts pages from 0 and the label from 1, so index 1 reads "Página 2 de 3". The
    // second PageUp below finds the first page already shown and stays there.
    EXPECT_EQ(pdf->lastRecord->page, 1);
    EXPECT_EQ(page->pdfPageLabel()->text(), QString::fromUtf8("Página 2 de 3"));
    QTest::keyClick(page, Qt::Key_PageUp);
    QTest::keyClick(page, Qt::Key_PageUp);
    EXPECT_EQ(pdf->lastRecord->page, 0);
    // More steps than needed, so the zoom has to stop exactly at the limit.
    for (int i = 0; i < 12; ++i)
        QTest::keyClick(page, Qt::Key_Plus);
    EXPECT_DOUBLE_EQ(pdf->lastRecord->zoom, FileViewerView::kMaxZoom);
    QTest::keyClick(page, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(pdf->lastRecord->fits, 1);

    // A document the viewer cannot read: the bar and a message with a way out.
    pdf->failWith = QStringLiteral("documento dañado");
    page->setFile(url("/manual.pdf?otra=1"), "Manual");
    ASSERT_TRUE(settledIn(page, "pdfError"));
    EXPECT_EQ(barText(), QString::fromUtf8("Error al cargar PDF: documento dañado"));
    EXPECT_EQ(bar()->options().background, AppColors::of(page).danger);
    EXPECT_TRUE(button(page, "Abrir en navegador"));

    // No viewer, or one that creates nothing: the message with "Abrir en navegador".
    pdf->failWith.reset();
    pdf->createNothing = true;
    page->setFile(url("/manual.pdf?tercera=1"), "Manual");
    ASSERT_TRUE(settledIn(page, "fallback"));
    EXPECT_EQ(
        page->messageTexts(),
        (QStringList{"Manual", QString::fromUtf8("Visualización no disponible para este tipo de archivo")}));
    EXPECT_TRUE(button(page, "Abrir en navegador"));
    stack->pop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The record outlives the viewer, so it can still tell how the viewer ended. widgetLostEarly
    // would mean that the widget was destroyed before the viewer that draws into it.
    EXPECT_TRUE(eventually([&] { return !pdf->lastRecord->alive; }));
    EXPECT_FALSE(pdf->lastRecord->widgetLostEarly);
}

TEST_F(FileViewerTest, VideoAndSoundPlayWithThePageControls) {
    FileViewerView* page = open(url("/clip.mp4"), "Clip");
    ASSERT_TRUE(eventually([&] { return video->created == 1; }));
    EXPECT_EQ(page->contentState(), "loading");
    auto record = video->lastRecord;
    EXPECT_TRUE(record->withVideo);
    EXPECT_EQ(record->source, QUrl(url("/clip.mp4")));
    // The fake does nothing on its own: the page stays in "loading" until the test reports the
    // player ready with its length in milliseconds, which becomes the maximum of the position
    // slider.
    video->last->ready(90000);
    ASSERT_EQ(page->contentState(), "video");
    ASSERT_TRUE(page->playPauseButton());
    EXPECT_EQ(page->playPauseButton()->accessibleName(), "Reproducir");
    QTest::mouseClick(page->playPauseButton(), Qt::LeftButton);
    EXPECT_TRUE(record->playing);
    EXPECT_EQ(page->playPauseButton()->accessibleName(), "Pausar");
    page->setFocus();
    QTest::keyClick(page, Qt::Key_Space);
    EXPECT_FALSE(record->playing);
    EXPECT_EQ(page->positionSlider()->maximum(), 90000);
    EXPECT_EQ(page->positionSlider()->accessibleName(), QString::fromUtf8("Posición"));
    // Emits the signal of a drag instead of moving the slider. The page passes the position on in
    // milliseconds, unchanged and once.
    emit page->positionSlider()->sliderMoved(30000);
    EXPECT_EQ(record->seeks, QList<qint64>{30000});
    // The slider works in hundredths: 40 gives the player a volume of 0.4.
    page->volumeSlider()->setValue(40);
    EXPECT_FLOAT_EQ(record->volume, 0.4f);
    video->last->end();
    EXPECT_EQ(page->playPauseButton()->accessibleName(), "Reproducir");

    // A failure is a message with the error and a way out.
    page->setFile(url("/otro.webm"), "Otro");
    ASSERT_TRUE(eventually([&] { return video->created == 2; }));
    // The new player is created before the old one is known to be gone, hence the wait. `record`
    // still describes the first player, while video->lastRecord is already the second.
    EXPECT_TRUE(eventually([&] { return !record->alive; }));
    EXPECT_FALSE(record->widgetLostEarly);
    video->last->fail("formato no admitido");
    ASSERT_EQ(page->contentState(), "videoError");
    EXPECT_EQ(page->messageTexts(),
              (QStringList{"Error al cargar el video", "Error al cargar el video: formato no admitido"}));

    // Sound plays in the window with the same controls; the outside player stays offered.
    page->setFile(url("/tema.mp3"), "Tema");
    ASSERT_TRUE(eventually([&] { return video->created == 3; }));
    EXPECT_FALSE(video->lastRecord->withVideo);
    video->last->ready(180000);
    ASSERT_EQ(page->contentState(), "audio");
    EXPECT_TRUE(page->playPauseButton()->isVisibleTo(page));
    AppButton* external = button(page, "Reproducir en reproductor externo");
    ASSERT_TRUE(external);
    QTest::mouseClick(external, Qt::LeftButton);
    EXPECT_EQ(opener->opened, QList<QUrl>{QUrl(url("/tema.mp3"))});

    // Closing the page releases the player before its widgets.
    auto last = video->lastRecord;
    stack->pop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(eventually([&] { return !last->alive; }));
    EXPECT_FALSE(last->widgetLostEarly);

    // Without a player plug-in: the message with "Abrir en navegador".
    video->createNothing = true;
    FileViewerView* other = open(url("/clip.mp4"), "Clip");
    ASSERT_TRUE(settledIn(other, "fallback"));
    EXPECT_TRUE(button(other, "Abrir en navegador"));
}

TEST_F(FileViewerTest, AWebPageThatCannotRunOrDoesNotLoadGivesWayToTheMessage) {
    // The engine refuses to run here (as root without its sandbox): no page.
    // The message is there, with its way out, as soon as the state says so.
    webView->createNothing = true;
    FileViewerView* refused = open("https://www.youtube.com/watch?v=dQw4w9WgXcQ", "Vídeo");
    // Connected right after open(), before the event loop runs again, so the first state cannot
    // slip by. The list must then hold a single entry, with no "youtube" shown in between.
    const auto refusedStates = announced(refused);
    ASSERT_TRUE(settledIn(refused, "streaming"));
    EXPECT_EQ(*refusedStates, QStringList{"streaming + Abrir en navegador"});
    EXPECT_TRUE(button(refused, "Abrir en navegador"));
    EXPECT_TRUE(button(refused, "Ver en YouTube"));

    // A page that never finishes loading is not waited for past its limit:
    // the player, then the message in its place. (The states are recorded as
    // announced: the limit may pass before a check of the state could run.)
    webView->createNothing = false;
    // The limit is a static value shared by all pages. The destructor puts it back even when a
    // failed ASSERT leaves the test early.
    struct RestoreLimit {
        int ms = FileViewerView::kWebLoadLimitMs;
        ~RestoreLimit() { FileViewerView::kWebLoadLimitMs = ms; }
    } restoreLimit;
    FileViewerView::kWebLoadLimitMs = 100;
    FileViewerView* silent = open("https://www.youtube.com/watch?v=dQw4w9WgXcQ", "Vídeo");
    const auto silentStates = announced(silent);
    ASSERT_TRUE(settledIn(silent, "streaming"));
    EXPECT_EQ(*silentStates, (QStringList{"youtube", "streaming + Abrir en navegador"}));
    auto record = webView->lastRecord;
    EXPECT_TRUE(button(silent, "Abrir en navegador"));
    EXPECT_TRUE(eventually([&] { return !record->alive; }));

    // One that loads in time stays, past its limit. Its page reports the load
    // as the player is shown, before the limit can pass whatever the load on
    // this machine.
    FileViewerView* loaded = open("https://www.youtube.com/watch?v=dQw4w9WgXcQ", "Vídeo");
    const auto loadedStates = announced(loaded);
    // The fake reports the load from inside the announcement of "youtube", so the result is there
    // before the event loop can run the page's 100 ms limit, however slow the machine is.
    QObject::connect(loaded, &FileViewerView::contentChanged, loaded, [this](const QString& state) {
        if (state == "youtube" && webView->last->onLoadFinished) webView->last->onLoadFinished(true);
    });
    ASSERT_TRUE(settledIn(loaded, "youtube"));
    // A timer started after the page's own, with a later end, has run: so has the page's.
    QObject context;
    bool limitPassed = false;
    // Twice the limit, 200 ms, and started later than the page's timer. Tied to `context`, it is
    // cancelled if the test ends early, so the lambda never writes to a variable that is gone.
    QTimer::singleShot(2 * FileViewerView::kWebLoadLimitMs, &context, [&] { limitPassed = true; });
    ASSERT_TRUE(eventually([&] { return limitPassed; })) << "the page's load limit never passed";
    EXPECT_EQ(loaded->contentState(), "youtube");
    EXPECT_EQ(*loadedStates, QStringList{"youtube"});
    // Escape inside the page (which keeps its own keys) still leaves the viewer.
    QPointer<FileViewerView> guard(loaded);
    QTest::keyClick(webView->last->widget(), Qt::Key_Escape);
    // Passes when the page is already deleted or when the stack no longer lets it be popped, since
    // deletion may come some time after the page has left.
    EXPECT_TRUE(eventually([&] { return !guard || !stack->canPopFrom(guard); }));
}

TEST_F(FileViewerTest, YouTubePlayerAndStreamingLinks) {
    Log::Capture log;
    FileViewerView* page = open("https://www.youtube.com/watch?v=dQw4w9WgXcQ", "Vídeo");
    ASSERT_TRUE(settledIn(page, "youtube"));
    ASSERT_EQ(webView->created, 1);
    // This local variable hides the fixture's web server of the same name. In this test `web` is
    // the fake page inside the viewer.
    FakeWebPage* web = webView->last;
    EXPECT_TRUE(web->record->html.contains("https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?"));
    EXPECT_EQ(web->record->baseUrl, QUrl("https://www.youtube-nocookie.com"));
    EXPECT_TRUE(
        log.contains(QString::fromUtf8("🔄 Inicializando/reinicializando WebView para video: dQw4w9WgXcQ")));
    EXPECT_TRUE(log.contains(QString::fromUtf8("🎥 HTML con iframe cargado para video ID: dQw4w9WgXcQ")));
    // The main frame loads once; then it stays; the player's frames load freely.
    EXPECT_TRUE(web->navigate(QUrl("https://www.youtube-nocookie.com/"), true));
    // The second argument says whether the main frame is meant. Its first navigation used up the
    // single permission, so another one is refused, while the next call passes because it comes
    // from an inner frame.
    EXPECT_FALSE(web->navigate(QUrl("https://www.youtube.com/watch?v=otro"), true));
    EXPECT_TRUE(web->navigate(QUrl("https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ"), false));
    EXPECT_TRUE(log.contains(QString::fromUtf8("✅ Permitida navegación inicial del main frame: ")));
    EXPECT_TRUE(log.contains(QString::fromUtf8("🚫 BLOQUEADA navegación principal (ya cargado): ")));
    AppButton* watch = button(page, "Ver en YouTube");
    ASSERT_TRUE(watch);
    EXPECT_EQ(watch->variant(), AppButtonVariant::destructive);
    QTest::mouseClick(watch, Qt::LeftButton);
    EXPECT_EQ(opener->opened, QList<QUrl>{QUrl("https://www.youtube.com/watch?v=dQw4w9WgXcQ")});
    QTest::mouseClick(page->downloadButton(), Qt::LeftButton);
    EXPECT_TRUE(eventually([&] { return barText() == "No se puede descargar videos de streaming"; }));
    EXPECT_EQ(bar()->options().background, AppColors::of(page).warning);
    // No proposed name means that the save panel was never opened: a streaming link is turned down
    // before the user is asked anything.
    EXPECT_TRUE(selector->suggestedNames.isEmpty());

    // A failed player: its viewer goes (after its own call), the message and the footer stay.
    auto record = web->record;
    web->resourceError("sin conexión", -2, "net", QUrl("https://www.youtube-nocookie.com/embed/x"));
    EXPECT_EQ(page->contentState(), "streaming");
    EXPECT_TRUE(button(page, "Ver en YouTube"));
    EXPECT_TRUE(eventually([&] { return !record->alive; }));
    EXPECT_FALSE(record->widgetLostEarly);

    // No id (a channel, or something that is not an id): the plain streaming message.
    for (const char* address :
         {"https://www.youtube.com/@canal", "https://www.youtube.com/watch?v=\"><script>x</script>",
          "https://vimeo.com/123"}) {
        SCOPED_TRACE(address);
        // The same page moves on through the three addresses. The second carries a "v=" value that
        // is not an id and ends like a link without one.
        page->setFile(QString::fromUtf8(address), "Vídeo");
        ASSERT_TRUE(settledIn(page, "streaming"));
        EXPECT_EQ(page->messageTexts(), QStringList{"Video de Streaming"});
        EXPECT_TRUE(button(page, "Abrir externamente"));
        EXPECT_FALSE(button(page, "Ver en YouTube"));
    }
    // Gives a second viewer the time to be created late. The count stays at the one from the start
    // of the test.
    QTest::qWait(20);
    EXPECT_EQ(webView->created, 1);
}

TEST_F(FileViewerTest, PageClosedMidLoadChangesNothing) {
    files["/lento/notas.txt"] = "texto";
    files["/lento/foto.png"] = pngBytes();
    files["/lento/manual.pdf"] = "%PDF";
    for (const char* path : {"/lento/notas.txt", "/lento/foto.png", "/lento/manual.pdf"}) {
        SCOPED_TRACE(path);
        // A QPointer, because the page is deleted while its answer is still on the way. It must be
        // null after the deferred deletions, or something would be keeping the page alive.
        QPointer<FileViewerView> page = open(url(QString::fromUtf8(path)), "archivo");
        ASSERT_TRUE(eventually([&] { return page->contentState() == "loading"; }));
        stack->pop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_FALSE(page);
    }
    // Taken after the last page has closed and compared once the answers are in: the PDF that
    // arrives late must not make a viewer. 2200 ms is well past the 1500 ms delay of the server.
    const int created = pdf->created;
    QTest::qWait(2200); // the answers arrive for pages that are gone
    EXPECT_EQ(pdf->created, created);
    EXPECT_EQ(stack->depth(), 1);
    EXPECT_EQ(bar(), nullptr);
}

TEST_F(FileViewerTest, DownloadFailuresLeaveNoFile) {
    files["/foto.jpeg"] = pngBytes();
    QTemporaryDir dir;
    FileViewerView* page = open(url("/foto.jpeg"), "foto");
    ASSERT_TRUE(settledIn(page, "image"));

    // Cancelled: nothing at all.
    page->download();
    QTest::qWait(50);
    EXPECT_EQ(selector->suggestedNames, QStringList{"foto.jpeg"});
    EXPECT_EQ(selector->titles, QStringList{"Guardar archivo"});
    EXPECT_TRUE(barText().isEmpty());

    // The file is gone from the web by now: the error bar, and no file, not even a partial one.
    files.remove("/foto.jpeg");
    // The picture is already on screen, but downloading asks the server again, and with the entry
    // removed the answer is a 404.
    selector->saveAnswers << dir.filePath("foto.jpeg");
    page->download();
    ASSERT_TRUE(eventually([&] { return barText().startsWith(QString::fromUtf8("❌")); }));
    EXPECT_EQ(barText(), QString::fromUtf8("❌ Error al descargar: Error al descargar: 404"));
    EXPECT_EQ(bar()->options().background, AppColors::of(page).danger);
    EXPECT_TRUE(filesIn(dir.path()).isEmpty());

    // A folder that cannot be written: the error bar, nothing written.
    files["/foto.jpeg"] = pngBytes();
    AppSnackBar::hideCurrent(stack.get());
    selector->saveAnswers << dir.filePath("no-existe/foto.jpeg");
    page->download();
    ASSERT_TRUE(
        eventually([&] { return barText().startsWith(QString::fromUtf8("❌ Error al descargar: ")); }));
    EXPECT_TRUE(filesIn(dir.path()).isEmpty());

    // An existing file is replaced only by a complete download.
    QFile old(dir.filePath("foto.jpeg"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("anterior");
    old.close();
    // The order matters: the old file is in the target folder first, then the source disappears,
    // so the download fails at a point where the target could have been emptied already.
    files.remove("/foto.jpeg");
    AppSnackBar::hideCurrent(stack.get());
    selector->saveAnswers << dir.filePath("foto.jpeg");
    page->download();
    ASSERT_TRUE(eventually([&] { return barText().startsWith(QString::fromUtf8("❌")); }));
    EXPECT_EQ(filesIn(dir.path()), QStringList{"foto.jpeg"});
    QFile kept(dir.filePath("foto.jpeg"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The file's name alone would prove little, since an emptied file has it as well. The old
    // content must still be there.
    EXPECT_EQ(kept.readAll(), QByteArray("anterior"));
}

TEST_F(FileViewerTest, FilesBrowserOpensTheViewer) {
    Catalog c;
    c.id = "c1";
    c.name = "Minerales";
    c.columns = {"Nombre"};
    CatalogRow a;
    a.id = "1";
    a.data = {{"Nombre", "cuarzo"}};
    // Three files in three places of the row: main picture, further pictures and documents. The
    // browser counts them together and lists them in this order.
    a.files.image = url("/foto.png");
    a.files.images = {url("/foto2.png")};
    a.files.documents = {url("/manual.pdf")};
    // Titles are looked up by address. An empty title counts as none, so the second picture falls
    // back to "foto2.png", and the document, which has no entry, to "manual.pdf".
    a.files.fileTitles = {{url("/foto.png"), "Portada"}, {url("/foto2.png"), ""}};
    CatalogRow b;
    b.id = "2";
    b.data = {{"Nombre", "pirita"}};
    c.rows = {a, b};
    files["/foto.png"] = pngBytes();
    auto* detail = new CatalogDetailView(c, [](const CatalogSummary&) {});
    checkModelForItsLife(detail->rowsModel());
    stack->push(detail);

    detail->openFilesDialog();
    ASSERT_TRUE(eventually([&] { return !AppSheet::openSheets(stack.get()).isEmpty(); }));
    auto* dialog = AppSheet::openSheets(stack.get()).last()->findChild<FilesModalDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->titleText(), "Seleccionar Fila");
    EXPECT_FALSE(dialog->backButton()->isVisibleTo(dialog));
    ASSERT_EQ(dialog->cards().size(), 2);
    // Each row with its values, not only its number.
    EXPECT_EQ(dialog->cards()[0]->accessibleName(), "Fila 1: cuarzo, 3 archivos");
    EXPECT_EQ(dialog->cards()[1]->accessibleName(), "Fila 2: pirita, Sin archivos");
    // A row without files cannot be chosen.
    static_cast<AppCard*>(dialog->cards()[1])->tap();
    // -1 means that no row is chosen. The tap on the second card must leave the dialog on the list
    // of rows.
    EXPECT_EQ(dialog->selectedRow(), -1);
    static_cast<AppCard*>(dialog->cards()[0])->tap();
    EXPECT_EQ(dialog->titleText(), "Archivos de la Fila 1");
    EXPECT_TRUE(dialog->backButton()->isVisibleTo(dialog));
    ASSERT_EQ(dialog->cards().size(), 3);
    EXPECT_EQ(dialog->cards()[0]->accessibleName(), "Portada (Imagen)");
    // Without a title: the file's name.
    EXPECT_EQ(dialog->cards()[1]->accessibleName(), "foto2.png (Imagen)");
    EXPECT_EQ(dialog->cards()[2]->accessibleName(), "manual.pdf (Documento)");
    static_cast<AppCard*>(dialog->cards()[0])->tap();
    ASSERT_TRUE(eventually([&] { return AppSheet::openSheets(stack.get()).isEmpty(); }));
    auto* viewer = qobject_cast<FileViewerView*>(stack->currentPage());
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->fileAddress(), url("/foto.png"));
    EXPECT_EQ(viewer->fileName(), "Portada");
    ASSERT_TRUE(settledIn(viewer, "image"));
    // Escape goes back to the catalog.
    stack->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(stack.get()));
    viewer->setFocus();
    QTest::keyClick(viewer, Qt::Key_Escape);
    EXPECT_EQ(stack->currentPage(), detail);

    // A chip opens the viewer as a page too.
    detail->openFile(url("/manual.pdf"), "Documento");
    // openFile() has pushed the page by the time it returns, so it can be read without waiting.
    // Only the kind is checked here, not the loaded content.
    auto* pdfPage = qobject_cast<FileViewerView*>(stack->currentPage());
    ASSERT_TRUE(pdfPage);
    EXPECT_EQ(pdfPage->kind(), FileType::document);
}

TEST_F(FileViewerTest, FileCounts) {
    RowFiles f;
    EXPECT_EQ(FilesModalDialog::fileCount(f), 0);
    // An empty address is not a file. The total is 1 document, 2 pictures and 1 multimedia file,
    // so 4.
    f.image = "";
    f.document = "d";
    f.images = {"a", "b"};
    f.multimediaFiles = {"m"};
    EXPECT_EQ(FilesModalDialog::fileCount(f), 4);
}

// ---------------------------------------------------------------- stored files

class StoredFilesTest : public FileViewerTest {
protected:
    // The server has to run before the base SetUp, which asks apiBase() for its address. The user
    // and the catalog come after that, since both are created through the client the base has just
    // set up.
    void SetUp() override {
        server = std::make_unique<srvtest::ServerProcess>();
        ASSERT_TRUE(server->started()) << server->startError().toStdString();
        FileViewerTest::SetUp();
        EnvConfig::globalEnvMap().insert(QStringLiteral("USE_S3"), QStringLiteral("true"));
        // Dropped after USE_S3 is set, so that the next use builds a service that sees the new
        // value.
        S3Service::resetForTests();
        const std::optional<User> user = testing_support::runTask(
            ApiBackend::instance().registerUser("visor@example.com", "Visor", "secreto-visor", "visor"));
        ASSERT_TRUE(user);
        userId = user->id;
        catalogId = testing_support::runTask(ApiBackend::instance().createCatalog({"A"}, "", "Archivos")).id;
    }
    void TearDown() override {
        // The pages and the client go before the server they talk to. reset() on an empty pointer
        // does nothing, so a test may have stopped the server itself.
        FileViewerTest::TearDown();
        server.reset();
    }
    QString apiBase() const override { return server->baseUrl(); }

    // Puts the bytes into a scratch file, uploads that file from its path and returns the store
    // address. runTask waits for the upload, so the file is there when the caller opens it. Each
    // call needs the user and the catalog made in SetUp.
    QString store(const QString& name, const QByteArray& bytes, FileType kind) {
        const QString path = scratch.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        f.close();
        return testing_support::runTask(
            S3Service::instance().uploadFile(catalogId, name, path, kind, userId));
    }

    std::unique_ptr<srvtest::ServerProcess> server;
    QTemporaryDir scratch;
    QString userId;
    QString catalogId;
};

TEST_F(StoredFilesTest, StoredMarkdownIsShownAndDownloaded) {
    const QByteArray text = "# Informe\n\nCon _detalle_.\n";
    const QString address = store("informe.md", text, FileType::document);
    ASSERT_TRUE(address.contains("/document/")) << address.toStdString();
    ASSERT_TRUE(address.endsWith(".md"));
    FileViewerView* page = open(address, "Informe");
    // While the presigned address is asked for: only the preparing state, no toolbar buttons.
    EXPECT_EQ(page->contentState(), "preparing");
    EXPECT_EQ(page->messageTexts(), QStringList());
    EXPECT_FALSE(page->openInBrowserButton()->isVisibleTo(page));
    EXPECT_FALSE(page->downloadButton()->isVisibleTo(page));
    // The kind comes from the "/document/" folder and stays document, although the ".md" ending
    // has the content shown as Markdown.
    EXPECT_EQ(page->kind(), FileType::document);
    ASSERT_TRUE(settledIn(page, "markdown"));
    EXPECT_TRUE(page->markdownView()->toPlainText().contains("Informe"));
    // The displayable address is a presigned one, not the store address.
    EXPECT_NE(page->accessUrl(), address);

    QTemporaryDir dir;
    selector->saveAnswers << dir.filePath("Informe.md");
    QTest::mouseClick(page->downloadButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return barText().startsWith(QString::fromUtf8("✅")); }));
    EXPECT_EQ(barText(), QString::fromUtf8("✅ Archivo descargado: Informe.md"));
    EXPECT_EQ(bar()->options().background, AppColors::of(page).success);
    EXPECT_EQ(bar()->options().durationMs, 3000);
    EXPECT_EQ(selector->suggestedNames, QStringList{"Informe.md"});
    EXPECT_EQ(filesIn(dir.path()), QStringList{"Informe.md"});
    QFile saved(dir.filePath("Informe.md"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // Compared with the bytes that were uploaded, so the user gets the source of the document and
    // not the text as displayed.
    EXPECT_EQ(saved.readAll(), text);
}

TEST_F(StoredFilesTest, StoredPictureAndPdf) {
    const QByteArray png = pngBytes(80, 40);
    const QString picture = store("foto.png", png, FileType::image);
    FileViewerView* page = open(picture, "Foto");
    ASSERT_TRUE(settledIn(page, "image"));
    ZoomableImageView* image = page->imageView();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->image().size(), QSize(80, 40));
    // Fitted inside the page (contain), then zoomed between 0.5x and 4x.
    const QRectF fitted = image->pictureRect();
    EXPECT_TRUE(QRectF(image->rect()).adjusted(-1, -1, 1, 1).contains(fitted));
    // One side has to touch the edge of the view, or the picture would only be inside it and not
    // fitted. Which side it is depends on the shape of the window, so either will do, within a
    // pixel.
    EXPECT_TRUE(qAbs(fitted.width() - image->width()) < 1 || qAbs(fitted.height() - image->height()) < 1);
    page->setFocus();
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(page, Qt::Key_Minus);
    EXPECT_DOUBLE_EQ(image->zoom(), FileViewerView::kMinZoom);
    // Qt reports 120 units for one notch of a wheel. Thirty notches at once go far beyond the
    // range, so the zoom has to stop at its maximum, starting from the minimum reached just
    // before.
    QWheelEvent wheel(QPointF(10, 10), image->mapToGlobal(QPointF(10, 10)), {}, QPoint(0, 120 * 30),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(image, &wheel);
    EXPECT_DOUBLE_EQ(image->zoom(), FileViewerView::kMaxZoom);
    QTest::keyClick(page, Qt::Key_0, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(image->zoom(), 1.0);

    const QByteArray document = "%PDF-1.4\n% almacenado\n";
    const QString stored = store("manual.pdf", document, FileType::document);
    page->setFile(stored, "Manual");
    ASSERT_TRUE(settledIn(page, "pdf"));
    EXPECT_EQ(pdf->lastRecord->bytes, document);
}

TEST_F(StoredFilesTest, OpenedFilesAreShownFromTheKeptCopyWithoutNetwork) {
    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    // Points the cache at the scratch folder before the service is built again, so the copies of
    // this test stay out of the user's own cache.
    qputenv("XDG_CACHE_HOME", scratch.filePath("cache").toUtf8());
    FileCacheService::resetForTests();
    FileCacheService::instance().setUser(userId);
    const QString picture = store("foto.png", pngBytes(80, 40), FileType::image);
    const QString manual = store("notas.txt", "Notas guardadas", FileType::document);
    for (const QString& address : {picture, manual}) {
        FileViewerView* page = open(address, "Archivo");
        ASSERT_TRUE(
            eventually([&] { return page->contentState() == "image" || page->contentState() == "text"; }));
        EXPECT_EQ(page->offlineNote(), "");
    }
    // Copies are written in the background. Without this wait the server could be gone before the
    // files needed below are complete.
    FileCacheService::instance().waitForFileWork();

    // The server goes away, and with a new start the copies held in memory.
    server.reset();
    clearS3BytesCacheForTests();
    FileViewerView* page = open(picture, "Foto");
    ASSERT_TRUE(settledIn(page, "image"));
    EXPECT_EQ(page->imageView()->image().size(), QSize(80, 40));
    EXPECT_EQ(page->offlineNote(), "Sin conexión: copia guardada");
    page->setFile(manual, "Notas");
    ASSERT_TRUE(settledIn(page, "text"));
    EXPECT_EQ(page->offlineNote(), "Sin conexión: copia guardada");
    // A player reads the kept copy as a local file.
    const QString clip = picture.section('/', 0, -3) + "/multimedia/clip.mp4";
    // The clip is put straight into the cache and never uploaded. Its address is made from the
    // picture's: section() drops the last two parts, the "image" folder and the file name, and the
    // multimedia folder takes their place. With the server stopped, the kept copy is the only
    // source for the player.
    testing_support::runTask(FileCacheService::instance().store(clip, "fotogramas"));
    FileCacheService::instance().waitForFileWork();
    page->setFile(clip, "Clip");
    ASSERT_TRUE(eventually([&] { return video->lastRecord && !video->lastRecord->source.isEmpty(); }));
    EXPECT_TRUE(video->lastRecord->source.isLocalFile())
        << video->lastRecord->source.toString().toStdString();
    EXPECT_EQ(page->offlineNote(), "Sin conexión: copia guardada");

    // The service goes before the variable is put back, so it does not live on with a folder that
    // belongs to this test.
    FileCacheService::resetForTests();
    qputenv("XDG_CACHE_HOME", oldCache);
}

// Pictures of the page with the real PDF viewer, for looking at it as a user
// would: only when ORQUEL_SCREENSHOT_DIR names a folder (run under Xvfb).
TEST_F(FileViewerTest, Screenshots) {
    const QString folder = qEnvironmentVariable("ORQUEL_SCREENSHOT_DIR");
    if (folder.isEmpty()) GTEST_SKIP() << "ORQUEL_SCREENSHOT_DIR not set";
    // Registered under the name the fake had, so that real pages are drawn in the pictures.
    PluginRegistry::instance().registerPlugin<PdfViewer>("pdf", std::make_shared<PdfViewerPlugin>());
    QByteArray document;
    {
        // The block ends before the bytes are used: the painter, the writer and the buffer are
        // destroyed in that order, and the PDF is only complete once painting has ended.
        QBuffer buffer(&document);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setTitle("Manual");
        QPainter p(&writer);
        for (int page = 1; page <= 3; ++page) {
            // The writer starts with its first page open, so a new one is needed only from the
            // second on.
            if (page > 1) writer.newPage();
            QFont f = p.font();
            f.setPointSize(28);
            p.setFont(f);
            p.drawText(QRect(0, 0, writer.width(), 1200), Qt::AlignCenter,
                       QStringLiteral("Manual de minerales — página %1").arg(page));
            f.setPointSize(12);
            p.setFont(f);
            for (int line = 0; line < 30; ++line)
                p.drawText(600, 1600 + line * 250,
                           QStringLiteral("Línea %1 del texto de prueba.").arg(line + 1));
        }
    }
    QImage picture(1600, 1000, QImage::Format_RGB32);
    {
        QPainter p(&picture);
        QLinearGradient g(0, 0, 1600, 1000);
        g.setColorAt(0, QColor("#1e88e5"));
        g.setColorAt(1, QColor("#43a047"));
        // A new QImage has undefined pixels. The gradient covers all of them before the text is
        // drawn.
        p.fillRect(picture.rect(), g);
        p.setPen(Qt::white);
        QFont f = p.font();
        f.setPixelSize(120);
        p.setFont(f);
        p.drawText(picture.rect(), Qt::AlignCenter, "Cuarzo");
    }
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    }
    files["/manual.pdf"] = document;
    files["/cuarzo.png"] = png;
    files["/notas.md"] =
        "# Notas de campo\n\nTexto con _énfasis_, **fuerte** y `código`.\n\n> Una cita del "
        "cuaderno.\n\n```\nmuestra(42);\n```\n\n| Mineral | Dureza |\n|---|---|\n| Cuarzo | 7 |\n";

    FileViewerView* page = open(url("/manual.pdf"), "Manual de minerales.pdf");
    ASSERT_TRUE(settledIn(page, "pdf"));
    // "pdf" says that the viewer is in place, not that its pages are painted, so it gets some time
    // before the window is grabbed.
    QTest::qWait(800);
    stack->grab().save(folder + "/file-viewer-pdf.png");
    page->setFocus();
    QTest::keyClick(page, Qt::Key_PageDown);
    QTest::keyClick(page, Qt::Key_Plus);
    QTest::qWait(800);
    stack->grab().save(folder + "/file-viewer-pdf-page2-zoom.png");
    stack->pop();

    page = open(url("/cuarzo.png"), "Cuarzo");
    ASSERT_TRUE(settledIn(page, "image"));
    QTest::qWait(200);
    stack->grab().save(folder + "/file-viewer-image.png");
    page->zoomIn();
    page->zoomIn();
    QTest::qWait(200);
    stack->grab().save(folder + "/file-viewer-image-zoom.png");
    stack->pop();

    page = open(url("/notas.md"), "Notas de campo.md");
    ASSERT_TRUE(settledIn(page, "markdown"));
    QTest::qWait(200);
    stack->grab().save(folder + "/file-viewer-markdown.png");
    stack->pop();

    page = open(url("/no-hay.txt"), "Notas.txt");
    ASSERT_TRUE(settledIn(page, "textError"));
    QTest::qWait(200);
    stack->grab().save(folder + "/file-viewer-error.png");
}

} // namespace
