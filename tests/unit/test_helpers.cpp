/*
 * Checks helpers that turn plain values into limits, names, storage keys, display texts and error
 * messages. Larger groups of cases are tables: a local array pairs an input with its expected
 * result and a loop compares the two. The backup and contact message tests also go through
 * DateTime, so they depend on how local and UTC times are told apart. Expected texts, many of them
 * Spanish, are compared exactly, so rewording a message in a helper means changing it here as
 * well.
 */
#include "Fixtures.h"
#include "models/BackupInfo.h"
#include "models/ContactMessage.h"
#include "models/FileType.h"
#include "services/PaginationService.h"
#include "utils/Validators.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Limits are bytes in binary units: 20971520 is 20 * 1024 * 1024, 52428800 is 50 * 1024 * 1024 and
// 1073741824 is 1024 * 1024 * 1024. Text shares the document limit, and other shares the
// multimedia one.
TEST(FileTypeTest, LimitsNamesAndContentTypes) {
    EXPECT_EQ(FileTypes::sizeLimit(FileType::image), 20971520);
    EXPECT_EQ(FileTypes::sizeLimit(FileType::document), 52428800);
    EXPECT_EQ(FileTypes::sizeLimit(FileType::text), 52428800);
    EXPECT_EQ(FileTypes::sizeLimit(FileType::multimedia), 1073741824);
    EXPECT_EQ(FileTypes::sizeLimit(FileType::other), 1073741824);
    EXPECT_EQ(FileTypes::name(FileType::multimedia), "multimedia");
    // Moving text to another position in the type order would fail here.
    EXPECT_EQ(FileTypes::index(FileType::text), 2);

    // The rows fix the lookup rules: letter case is ignored (a.MP4, p.JPG), several extensions may
    // share one type, and whatever is not recognised falls back to application/octet-stream. That
    // fallback covers t.md, a name without a dot and archive.tar.gz.
    struct {
        const char* file;
        const char* type;
    } cases[] = {{"a.MP4", "video/mp4"},
                 {"a.m4v", "video/mp4"},
                 {"clip.mov", "video/quicktime"},
                 {"x.webm", "video/webm"},
                 {"x.mkv", "video/x-matroska"},
                 {"x.avi", "video/x-msvideo"},
                 {"s.mp3", "audio/mpeg"},
                 {"s.wav", "audio/wav"},
                 {"s.m4a", "audio/mp4"},
                 {"d.pdf", "application/pdf"},
                 {"p.JPG", "image/jpeg"},
                 {"p.jpeg", "image/jpeg"},
                 {"p.png", "image/png"},
                 {"p.gif", "image/gif"},
                 {"p.webp", "image/webp"},
                 {"z.zip", "application/zip"},
                 {"t.txt", "text/plain"},
                 {"t.md", "application/octet-stream"},
                 {"noextension", "application/octet-stream"},
                 {"archive.tar.gz", "application/octet-stream"}};
    for (const auto& c : cases)
        EXPECT_EQ(FileTypes::contentTypeForFileName(c.file), c.type) << c.file;
}

TEST(FileTypeTest, FormatBytes) {
    // The unit changes exactly at a power of 1024 and is chosen before rounding. So 1048575 is
    // still shown in KB: 1048575 / 1024 is 1023.999, which two decimals turn into 1024.00 KB
    // rather than 1.00 MB. Plain bytes carry no decimals.
    struct {
        qint64 n;
        const char* text;
    } cases[] = {{0, "0 B"},
                 {1023, "1023 B"},
                 {1024, "1.00 KB"},
                 {1536, "1.50 KB"},
                 {1048575, "1024.00 KB"},
                 {1048576, "1.00 MB"},
                 {20971520, "20.00 MB"},
                 {52428800, "50.00 MB"},
                 {1073741823, "1024.00 MB"},
                 {1073741824, "1.00 GB"}};
    for (const auto& c : cases)
        EXPECT_EQ(FileTypes::_formatBytes(c.n), c.text) << c.n;
}

// A user id may arrive wrapped as ObjectId(...), with or without inner quotes. The three spellings
// must reduce to the same bare id, otherwise one user's files would end up under different key
// prefixes.
TEST(FileTypeTest, CleanUserIdAndObjectKeys) {
    EXPECT_EQ(FileTypes::_cleanUserId("ObjectId(\"65f0aa\")"), "65f0aa");
    EXPECT_EQ(FileTypes::_cleanUserId("ObjectId(65f0aa)"), "65f0aa");
    EXPECT_EQ(FileTypes::_cleanUserId("65f0aa"), "65f0aa");

    const QString key =
        FileTypes::buildObjectKey("ObjectId(\"u1\")", "c9", FileType::image, "Foto.Final.JPG");
    // The pattern describes a version 4 UUID: the third group starts with 4 and the fourth with 8,
    // 9, a or b. Around it, the wrapped user id appears bare as u1, and of Foto.Final.JPG only the
    // last extension survives, with its capitals kept.
    static const QRegularExpression re(
        "^users/u1/catalogs/c9/image/"
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.JPG$");
    EXPECT_TRUE(re.match(key).hasMatch()) << key.toStdString();
    // A name without an extension gives a key that ends in the 36 characters of the UUID, with no
    // dot left hanging.
    EXPECT_TRUE(QRegularExpression("/[0-9a-f-]{36}$")
                    .match(FileTypes::buildObjectKey("u", "c", FileType::other, "README"))
                    .hasMatch());
    // Equal arguments must still give different keys, so that two uploads with the same file name
    // do not share one object.
    EXPECT_NE(FileTypes::buildObjectKey("u", "c", FileType::other, "a"),
              FileTypes::buildObjectKey("u", "c", FileType::other, "a"));
}

TEST(BackupInfoTest, DerivedTexts) {
    BackupInfo b;
    // The parse result is dereferenced unchecked, so these literals have to stay valid dates. Day,
    // month and hour lose their leading zeros while minutes keep theirs: 09:07 becomes 9:07.
    b.createdTime = *DateTime::parse(u"2025-03-05T09:07:01");
    EXPECT_EQ(b.formattedDate(), "5/3/2025 9:07");
    b.createdTime = *DateTime::parse(u"2025-12-25T23:59:00Z"); // a UTC value shows its own fields
    EXPECT_EQ(b.formattedDate(), "25/12/2025 23:59");

    // Unlike FileTypes::_formatBytes, these sizes stop at MB: 5368709120 / 1048576 gives 5120.00
    // MB, not 5.00 GB. Both backup types must agree on the text.
    struct {
        qint64 n;
        const char* text;
    } sizes[] = {{1023, "1023 B"}, {1024, "1.00 KB"}, {1048576, "1.00 MB"}, {5368709120, "5120.00 MB"}};
    for (const auto& s : sizes) {
        b.size = s.n;
        EXPECT_EQ(b.sizeFormatted(), s.text);
        // The values are positional; the third one is the size that sizeFormatted reads.
        ProjectBackupInfo p{"/b", "/b.zip", s.n, 3};
        EXPECT_EQ(p.sizeFormatted(), s.text);
    }
    EXPECT_EQ(BackupInfo().name, "unknown");
}

TEST(PaginationTest, PageItemsAndRanges) {
    // With 101 items and 50 to a page, the pages hold 50, 50 and 1 items, which gives a full page,
    // a short last page and a page past the end.
    QList<int> items;
    for (int i = 1; i <= 101; ++i)
        items << i;
    EXPECT_EQ(PaginationService::getPageItems(items, 1, 50).size(), 50);
    // Pages count from 1, so page 3 starts at index (3 - 1) * 50 = 100, where the value 101 sits
    // alone.
    EXPECT_EQ(PaginationService::getPageItems(items, 3, 50), QList<int>{101});
    EXPECT_TRUE(PaginationService::getPageItems(items, 4, 50).isEmpty());
    // A page size of zero must give an empty page instead of a division or an endless range.
    EXPECT_TRUE(PaginationService::getPageItems(items, 1, 0).isEmpty());
    EXPECT_TRUE(PaginationService::getPageItems(QList<int>{}, 1, 50).isEmpty());

    EXPECT_EQ(PaginationService::getItemsRange(1, 50, 0), "0 resultados");
    // The upper bound is cut to the total: page 2 would run from 51 to 100, but only 75 items
    // exist.
    EXPECT_EQ(PaginationService::getItemsRange(2, 50, 75), "51-75 de 75");
    EXPECT_EQ(PaginationService::getItemsRange(3, 50, 101), "101-101 de 101");
    EXPECT_EQ(PaginationService::getItemsRange(1, 20, 1000), "1-20 de 1000");
    EXPECT_EQ(sortDirectionText(SortDirection::descending), "SortDirection.descending");
}

TEST(ValidatorsTest, Rules) {
    using namespace Validators;
    // Serves in two roles: as a missing input it must be reported as required, and as an expected
    // value it means the input was accepted.
    const std::optional<QString> none;
    // Validators return no value for accepted input and the message otherwise. The rows sit on the
    // edges: 2 and 31 characters for a user name, 5 and 6 for a password under the default
    // minimum, 7 when the caller asks for 8, and 1024 against 1025 bytes. The trailing newline
    // rows matter because a regular expression's $ also matches just before a final newline. A
    // lone surrogate (0xD800) is refused, while a complete emoji passes.
    struct {
        std::optional<QString> got;
        std::optional<QString> expected;
    } cases[] = {
        {validateEmail(none), "El email es requerido"},
        {validateEmail(QString("")), "El email es requerido"},
        {validateEmail(QString("ana@example.com")), none},
        {validateEmail(QString(" ana@example.com")), "Por favor ingresa un email válido"},
        {validateEmail(QString("ana@example.com\n")), "Por favor ingresa un email válido"},
        {validateEmail(QString("ana@example.c")), "Por favor ingresa un email válido"},
        {validateUsername(QString("   ")), "El nombre de usuario es requerido"},
        {validateUsername(QString("ab")), "El nombre de usuario debe tener al menos 3 caracteres"},
        {validateUsername(QString(31, 'a')), "El nombre de usuario debe tener máximo 30 caracteres"},
        {validateUsername(QString("ana maria")),
         "El nombre de usuario solo puede contener letras, números, guiones y guiones bajos"},
        {validateUsername(QString("peña")),
         "El nombre de usuario solo puede contener letras, números, guiones y guiones bajos"},
        {validateUsername(QString("ana_m-1")), none},
        {validatePassword(QString("")), "La contraseña es requerida"},
        {validatePassword(QString("12345")), "La contraseña debe tener al menos 6 caracteres"},
        {validatePassword(QString("1234567"), 8), "La contraseña debe tener al menos 8 caracteres"},
        {validatePassword(QString("123456")), none},
        {validatePasswordMatch(QString(""), "x"), "Por favor confirma tu contraseña"},
        {validatePasswordMatch(QString("x"), "y"), "Las contraseñas no coinciden"},
        {validatePasswordMatch(QString("x"), "x"), none},
        {validateRequired(QString(" "), "El nombre"), "El nombre es requerido"},
        {validateRequired(QString("Ana"), "El nombre"), none},
        // Anchored at both ends, and nothing that could not be stored as typed.
        {validateEmail(QString("ana@example.com\r")), "Por favor ingresa un email válido"},
        {validateEmail(QString("ana@example.com") + QChar(0)), "Por favor ingresa un email válido"},
        {validateEmail(QString("a@") + QString(250, 'b') + ".com"), "Por favor ingresa un email válido"},
        {validateUsername(QString("ana\n")),
         "El nombre de usuario solo puede contener letras, números, guiones y guiones bajos"},
        {validateUsername(QString("ana") + QChar(0)),
         "El nombre de usuario solo puede contener letras, números, guiones y guiones bajos"},
        {validateUsername(QString("ana\t")),
         "El nombre de usuario solo puede contener letras, números, guiones y guiones bajos"},
        {validatePassword(QString(1025, 'p')), "La contraseña no puede superar los 1024 bytes"},
        {validatePassword(QString(1024, 'p')), none},
        {validateRequired(QString("Ana\n"), "El nombre"), "El nombre contiene caracteres no permitidos"},
        {validateRequired(QString("Ana") + QChar(0), "El nombre"),
         "El nombre contiene caracteres no permitidos"},
        {validateRequired(QString("Ana\x1b"), "El nombre"), "El nombre contiene caracteres no permitidos"},
        {validateRequired(QString("Ana") + QChar(0xD800), "El nombre"),
         "El nombre contiene caracteres no permitidos"},
        {validateRequired(QString::fromUcs4(U"Ana \U0001F600"), "El nombre"), none},
    };
    int i = 0;
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected) << "case " << i++;
}

TEST(ContactMessageTest, Reading) {
    const ContactMessage m = ContactMessage::fromJson(obj(
        R"({"id": 12, "_id": "ignored", "createdAt": "2024-05-06T07:08:09Z", "name": "Ana", "email": "a@b.co",
            "subject": "Hola", "message": "Texto", "isRead": true})"));
    // The numeric id is turned into text, and id is used even though _id is present.
    EXPECT_EQ(m.id, "12");
    // The UTC text is converted to local time: 07:08 UTC plus two hours is 09:08. The hour check
    // therefore needs the test process to run in the Madrid time zone.
    EXPECT_FALSE(m.createdAt.isUtc());
    EXPECT_EQ(m.createdAt.hour(), 9); // Madrid summer time
    EXPECT_TRUE(m.isRead);

    // Missing or mistyped members fall back to defaults instead of failing: _id does not stand in
    // for id, the text "true" does not count as a boolean, and an absent date becomes the epoch.
    const ContactMessage bare = ContactMessage::fromJson(obj(R"({"_id": "x", "isRead": "true"})"));
    EXPECT_EQ(bare.id, "");
    EXPECT_EQ(bare.createdAt, DateTime::fromMicrosecondsSinceEpoch(0, false));
    EXPECT_FALSE(bare.isRead);
    EXPECT_EQ(bare.subject, "");
}

} // namespace
