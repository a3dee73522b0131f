// The stored-picture controls against a local HTTP server: one download per
// address, no download without an address, failures that stay failed until the
// address changes, references that are never read, pictures drawn at their
// size, and controls that go away while their picture is on its way.

#include "RunTask.h"
#include "ScriptedHttpServer.h"
#include "UiTestSupport.h"
#include "controls/images/PresignedAvatar.h"
#include "controls/images/PresignedCachedImage.h"
#include "services/ImageDecoder.h"
#include "services/S3Service.h"
#include "services/api/ApiFileService.h"
#include "utils/EnvConfig.h"
#include "utils/PickedFile.h"

#include <QBuffer>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QTemporaryDir>
#include <memory>

using testing_support::runTask;
using Req = ScriptedHttpServer::Request;
using Resp = ScriptedHttpServer::Response;

namespace {

const QRgb kRed = qRgb(255, 0, 0);
const QRgb kBlue = qRgb(0, 0, 255);

// A 200 x 100 picture: its left half red, its right half blue.
QImage halves(QSize size = {200, 100}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(kRed);
    for (int y = 0; y < size.height(); ++y)
        for (int x = size.width() / 2; x < size.width(); ++x)
            image.setPixel(x, y, kBlue);
    return image;
}

QByteArray encoded(const QImage& image, const char* format = "PNG") {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Lets the event loop run a little (answers that should not come, don't).
void settle(int ms = 150) {
    waitUntil([] { return false; }, ms);
}

bool near(QRgb a, QRgb b, int tolerance = 24) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

class PresignedImagesTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        EnvConfig::resetForTests(); // no API_BASE_URL: plain downloads
        resetServices();
        server = std::make_unique<ScriptedHttpServer>([this](const Req& r) -> Resp {
            if (r.path == "/forbidden.png") return {403, "denied", "text/plain", delayMs};
            if (r.path == "/not-a-picture.png") return {200, "hello", "image/png", delayMs};
            return {200, png, "image/png", delayMs};
        });
    }
    void TearDown() override {
        settle(50);
        resetServices();
        EnvConfig::resetForTests();
        UiTest::TearDown();
    }
    static void resetServices() {
        ApiFileService::resetForTests();
        S3Service::resetForTests();
        clearS3BytesCacheForTests();
        ImageDecoder::instance().clear();
        ImageDecoder::instance().setCapacityBytes(ImageDecoder::kDefaultCapacityBytes);
    }
    QString url(const char* path) const { return server->baseUrl() + QLatin1String(path); }

    std::unique_ptr<ScriptedHttpServer> server;
    QByteArray png = encoded(halves());
    int delayMs = 0;
};

TEST_F(PresignedImagesTest, ControlsShowingOneAddressShareOneDownloadAndOneDecode) {
    delayMs = 100; // all three ask while the download runs
    const QString address = url("/shared.png");
    PresignedCachedImage first(address, 60, 60);
    PresignedCachedImage second(address, 60, 60);
    PresignedAvatar avatar(address, 30, Qt::gray, QStringLiteral("AR"));
    EXPECT_EQ(first.state(), PictureState::loading);
    EXPECT_EQ(avatar.state(), PictureState::loading);
    ASSERT_TRUE(waitUntil([&] {
        return first.state() == PictureState::loaded && second.state() == PictureState::loaded &&
               avatar.state() == PictureState::loaded;
    }));
    EXPECT_EQ(server->count("/shared.png"), 1);
    EXPECT_EQ(ImageDecoder::instance().decodeCount(), 1); // one size (60 x 60), one decode

    // A card made later for the same address draws at once from the decoded cache.
    PresignedCachedImage later(address, 60, 60);
    EXPECT_EQ(later.state(), PictureState::loaded);
    EXPECT_EQ(server->count("/shared.png"), 1);
    EXPECT_EQ(ImageDecoder::instance().decodeCount(), 1);
}

TEST_F(PresignedImagesTest, NoAddressNeverDownloads) {
    auto* label = new QLabel(QStringLiteral("Sin imagen"));
    PresignedAvatar none(std::nullopt, 20, Qt::darkCyan, QStringLiteral("AR"));
    PresignedAvatar empty(QString(), 20, Qt::darkCyan);
    PresignedCachedImage image(QString(), 60, 60, nullptr, label);
    settle();
    for (PictureState s : {none.state(), empty.state(), image.state()})
        EXPECT_EQ(s, PictureState::empty);
    EXPECT_TRUE(server->requests().isEmpty());
    EXPECT_EQ(s3BytesCacheSize(), 0);
    EXPECT_TRUE(label->isVisibleTo(&image)); // no data: the error control
    EXPECT_EQ(none.accessibleName(), "AR");
    EXPECT_EQ(empty.accessibleName(), "Foto de perfil");
    EXPECT_EQ(image.accessibleName(), "Imagen");
}

TEST_F(PresignedImagesTest, FailedLoadShowsFallbackAndIsNotRetriedUntilTheAddressChanges) {
    struct Case {
        const char* path;
        const char* why;
        bool bytesStayCached; // a failed download leaves the byte cache; good bytes stay
        int requestsAfterAnotherAddress;
    };
    const Case cases[] = {{"/forbidden.png", "answered 403", false, 2},
                          {"/not-a-picture.png", "bytes are no picture", true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const QString address = url(c.path);
        auto* placeholder = new QLabel(QStringLiteral("Cargando"));
        auto* error = new QLabel(QStringLiteral("Error"));
        PresignedCachedImage image(address, 60, 60, placeholder, error);
        PresignedAvatar avatar(address, 24, QColor(0x30, 0x60, 0x90), QStringLiteral("AR"));
        image.show();
        avatar.show();
        EXPECT_TRUE(placeholder->isVisible());
        ASSERT_TRUE(waitUntil(
            [&] { return image.state() == PictureState::failed && avatar.state() == PictureState::failed; }));
        EXPECT_TRUE(error->isVisible());
        EXPECT_FALSE(placeholder->isVisible());
        EXPECT_EQ(server->count(c.path), 1);
        EXPECT_EQ(s3BytesCacheContains(address), c.bytesStayCached);

        // Repaints, a resize of nothing and the same address again: no new request.
        for (int i = 0; i < 5; ++i) {
            image.repaint();
            avatar.repaint();
            (void)avatar.grab();
        }
        image.setAddress(address);
        avatar.setAddress(address);
        settle();
        EXPECT_EQ(server->count(c.path), 1);
        EXPECT_EQ(image.state(), PictureState::failed);

        // The fallback text is drawn in the circle: its centre is no longer
        // only the background colour.
        const QImage drawn = avatar.grab().toImage();
        bool inked = false;
        for (int x = 12; x < 36 && !inked; ++x)
            inked = !near(drawn.pixel(x, 24), QColor(0x30, 0x60, 0x90).rgb(), 40);
        EXPECT_TRUE(inked);

        // Another address and back: asked for again (downloaded again when
        // the download was what failed).
        image.setAddress(url("/other.png"));
        image.setAddress(address);
        ASSERT_TRUE(waitUntil([&] { return image.state() == PictureState::failed; }));
        EXPECT_EQ(server->count(c.path), c.requestsAfterAnotherAddress);
    }
}

TEST_F(PresignedImagesTest, ReferencesThatAreNotWebAddressesAreNeverRead) {
    // A real picture on disk, and the same picture inline: both refused.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString onDisk = dir.filePath("secret.png");
    {
        QFile f(onDisk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(png);
    }
    const QString refused[] = {
        QUrl::fromLocalFile(onDisk).toString(),
        onDisk,
        QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()),
        QStringLiteral("qrc:/env/.env.example"),
        QStringLiteral("ftp://127.0.0.1/x.png"),
        QStringLiteral("file://bucket.s3.eu-central-1.amazonaws.com/users/u/a.jpg"),
        QStringLiteral("http:///no-host.png"),
    };
    for (const QString& address : refused) {
        SCOPED_TRACE(address.left(60).toStdString());
        EXPECT_FALSE(ImageDecoder::isFetchable(address));
        PresignedAvatar avatar(address, 20, Qt::darkGray);
        PresignedCachedImage image(address, 60, 60);
        EXPECT_EQ(avatar.state(), PictureState::failed); // at once, nothing started
        EXPECT_EQ(image.state(), PictureState::failed);
        settle(20);
        EXPECT_TRUE(avatar.picture().isNull());
        EXPECT_TRUE(image.picture().isNull());
    }
    EXPECT_EQ(s3BytesCacheSize(), 0);
    EXPECT_EQ(ImageDecoder::instance().decodeCount(), 0);

    // What is fetched: web addresses with a host, and store addresses.
    for (const char* address : {"http://127.0.0.1:1/a.png", "https://example.org/a.png",
                                "https://bucket.s3.eu-central-1.amazonaws.com/users/u/a.jpg",
                                "bucket.s3.eu-central-1.amazonaws.com/users/u/a.jpg"}) {
        SCOPED_TRACE(address);
        EXPECT_TRUE(ImageDecoder::isFetchable(QString::fromLatin1(address)));
    }
}

TEST_F(PresignedImagesTest, PictureIsDecodedAtItsSizeAndDrawnCoveringTheBox) {
    const QString address = url("/halves.png");
    // 200 x 100 covering 60 x 60: scaled to 120 x 60, 30 px cut from each side,
    // so the left half of the box is red and the right half blue.
    PresignedCachedImage image(address, 60, 60);
    PresignedAvatar avatar(address, 20, Qt::white);
    ASSERT_TRUE(waitUntil(
        [&] { return image.state() == PictureState::loaded && avatar.state() == PictureState::loaded; }));
    EXPECT_EQ(image.picture().size(), QSize(60, 60));
    EXPECT_EQ(avatar.picture().size(), QSize(40, 40));

    const QImage box = image.grab().toImage();
    EXPECT_EQ(box.size(), QSize(60, 60));
    EXPECT_TRUE(near(box.pixel(10, 30), kRed));
    EXPECT_TRUE(near(box.pixel(50, 30), kBlue));
    EXPECT_TRUE(near(box.pixel(0, 0), kRed));
    EXPECT_TRUE(near(box.pixel(59, 59), kBlue));

    // The avatar: the picture inside the circle, its background outside it.
    const QImage circle = avatar.grab().toImage();
    EXPECT_TRUE(near(circle.pixel(8, 20), kRed));
    EXPECT_TRUE(near(circle.pixel(32, 20), kBlue));
    EXPECT_FALSE(near(circle.pixel(1, 1), kRed));
    EXPECT_FALSE(near(circle.pixel(38, 38), kBlue));
}

TEST_F(PresignedImagesTest, BoxSizedByItsLayoutDecodesAtThatSize) {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* image = new PresignedCachedImage(url("/halves.png"));
    layout->addWidget(image);
    window.resize(90, 30);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return image->state() == PictureState::loaded; }));
    EXPECT_EQ(image->picture().size(), QSize(90, 30));
    window.resize(40, 40);
    ASSERT_TRUE(waitUntil([&] { return image->picture().size() == QSize(40, 40); }));
    EXPECT_EQ(server->count("/halves.png"), 1); // the new size comes from the cached bytes
}

TEST_F(PresignedImagesTest, ControlDeletedWhileItsPictureLoads) {
    delayMs = 150;
    auto image = std::make_unique<PresignedCachedImage>(url("/late.png"), 60, 60, new QLabel("..."));
    auto avatar = std::make_unique<PresignedAvatar>(url("/late.png"), 30, Qt::gray);
    auto other = std::make_unique<PresignedCachedImage>(url("/late-too.png"), 60, 60);
    image->show();
    ASSERT_TRUE(waitUntil([&] { return server->requests().size() == 2; }));
    image.reset();
    avatar.reset();
    other->deleteLater(); // the usual way a page lets go of a card
    other.release();
    // The loads end after their controls are gone, and still fill the cache.
    ASSERT_TRUE(waitUntil([] { return ImageDecoder::instance().cachedCount() == 2; }));
    settle(50);
}

TEST_F(PresignedImagesTest, DecodedPicturesStayWithinTheirByteBudget) {
    // 60 x 60 RGB32 is 14,400 bytes: a budget of 40,000 keeps the last two.
    ImageDecoder::instance().setCapacityBytes(40000);
    std::vector<std::unique_ptr<PresignedCachedImage>> images;
    for (int i = 0; i < 4; ++i) {
        images.push_back(
            std::make_unique<PresignedCachedImage>(url("/halves.png") + "?" + QString::number(i), 60, 60));
        ASSERT_TRUE(waitUntil([&] { return images.back()->state() == PictureState::loaded; }));
    }
    EXPECT_EQ(ImageDecoder::instance().cachedCount(), 2);
    EXPECT_LE(ImageDecoder::instance().cachedBytes(), 40000);
    EXPECT_FALSE(ImageDecoder::instance().cached(url("/halves.png") + "?0", QSize(60, 60)));
    EXPECT_TRUE(ImageDecoder::instance().cached(url("/halves.png") + "?3", QSize(60, 60)));
}

TEST_F(PresignedImagesTest, PickedFilePreview) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pngPath = dir.filePath("wide.png");
    const QString jpgPath = dir.filePath("wide.jpg");
    const QString textPath = dir.filePath("notes.png");
    ASSERT_TRUE(halves({400, 200}).save(pngPath));
    ASSERT_TRUE(halves({400, 200}).save(jpgPath));
    {
        QFile f(textPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
    }
    struct Case {
        PickedFile file;
        QSize maxSize;
        QSize expected; // empty: no picture
    };
    const Case cases[] = {
        {PickedFile::fromPath(pngPath), {100, 100}, {100, 50}},
        {PickedFile::fromPath(jpgPath), {100, 100}, {100, 50}},
        {PickedFile::fromPath(pngPath), {}, {400, 200}},           // whole
        {PickedFile::fromPath(pngPath), {1000, 1000}, {400, 200}}, // never larger
        {PickedFile::fromPath(textPath), {100, 100}, {}},
        {PickedFile::fromPath(dir.filePath("missing.png")), {100, 100}, {}},
        {PickedFile{"sin-ruta.png", std::nullopt}, {100, 100}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.name.toStdString());
        const QImage preview = runTask(c.file.loadImage(c.maxSize));
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(preview.isNull());
            continue;
        }
        EXPECT_EQ(preview.size(), c.expected);
        EXPECT_TRUE(near(preview.pixel(2, preview.height() / 2), kRed, 40));
        EXPECT_TRUE(near(preview.pixel(preview.width() - 3, preview.height() / 2), kBlue, 40));
    }
}

} // namespace
