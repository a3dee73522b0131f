/*
 * Plays short generated files through a real playback and checks what it reports through its
 * callbacks. The files are made once for the whole suite by running ffmpeg; a Player then hooks
 * the callbacks of a new playback to counters and lists. The tests set a source, turn the event
 * loop with waitUntil until a callback has been recorded, and only then play, seek or compare. The
 * counters are not reset between runs of the same Player, so a later run is recognised by a higher
 * count.
 */
#include "VideoPlayerPlugin.h"
#include "ViewerTestSupport.h"

#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

using viewers::waitUntil;

namespace {

// Media files written by the ffmpeg command for this run: a one-second test
// picture (160 x 120, with a tone) and one second of tone.
class MediaFiles : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the encoding is paid for a single time and
    // the tests share the results.
    static void SetUpTestSuite() {
        dir = new QTemporaryDir;
        ASSERT_TRUE(dir->isValid());
        makeFile({"-f", "lavfi", "-i", "testsrc=duration=1:size=160x120:rate=10", "-f", "lavfi", "-i",
                  "sine=frequency=440:duration=1", "-pix_fmt", "yuv420p", "-shortest"},
                 QStringLiteral("video.mp4"));
        makeFile({"-f", "lavfi", "-i", "sine=frequency=440:duration=1"}, QStringLiteral("tono.m4a"));
        // The name ends in .mp4 but the content is plain text, 20 bytes repeated 500 times, or
        // 10,000 bytes. Its name and size give nothing away, so the failure has to come from
        // reading it.
        QFile garbage(path(QStringLiteral("roto.mp4")));
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray("esto no es un video\n").repeated(500));
    }
    static void TearDownTestSuite() {
        // Deleting the QTemporaryDir also removes the directory and the files in it from the disk.
        delete dir;
        dir = nullptr;
    }

    static void makeFile(const QStringList& input, const QString& name) {
        QProcess ffmpeg;
        // Options placed before an input belong to that input and the output name comes last, so
        // the path is appended after the caller's arguments. With "-v error" the error stream
        // holds little more than the reason for a failure, which the exit code check prints.
        ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + input << path(name));
        ASSERT_TRUE(ffmpeg.waitForFinished(30000)) << "ffmpeg did not finish";
        ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    }
    static QString path(const QString& name) { return dir->filePath(name); }
    static QUrl url(const QString& name) { return QUrl::fromLocalFile(path(name)); }

    // A pointer, so that the directory is created in the suite's set-up and not during static
    // initialisation. path() and url() dereference it and can be called only between set-up and
    // tear-down.
    static inline QTemporaryDir* dir = nullptr;
};

// A window holding one playback, with every callback recorded.
struct Player {
    // Declared before the playback, so it is destroyed after it: the playback is still inside a
    // living window when it goes.
    QWidget window;
    std::unique_ptr<MediaPlayback> playback;
    int ready = 0;
    int ended = 0;
    QStringList failures;
    QList<qint64> positions;
    QList<qint64> durations;
    QList<bool> playing;
    QList<QSize> sizes;

    // The callbacks capture this. The QWidget member keeps a Player from being copied or moved, so
    // the captured pointer stays valid for as long as the Player lives.
    explicit Player(bool withVideo) {
        window.resize(320, 240);
        playback = VideoPlayerPlugin().createPlayback(&window, withVideo);
        auto* layout = new QVBoxLayout(&window);
        // A playback made without video has no widget, and the layout then stays empty.
        if (playback->videoWidget()) layout->addWidget(playback->videoWidget());
        playback->onReady = [this] { ++ready; };
        playback->onFailed = [this](const QString& error) { failures << error; };
        playback->onPositionChanged = [this](qint64 ms) { positions << ms; };
        playback->onDurationChanged = [this](qint64 ms) { durations << ms; };
        playback->onPlayingChanged = [this](bool on) { playing << on; };
        playback->onEnded = [this] { ++ended; };
        playback->onVideoSizeChanged = [this](QSize size) { sizes << size; };
        window.show();
    }
};

// Used in a failure message, to show which outputs the machine really had when the expected case
// did not match.
QString outputNames() {
    QStringList names;
    for (const QAudioDevice& device : QMediaDevices::audioOutputs())
        names << device.description();
    return names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "));
}

// Needs a new Player whose source is already set, since the counts are compared with exactly 1.
// The first wait also ends on a failure, so a file that cannot play is reported with its error at
// once and not after the full timeout.
void expectPlayedToTheEnd(Player& player) {
    ASSERT_TRUE(waitUntil([&] { return player.ready > 0 || !player.failures.isEmpty(); }));
    ASSERT_TRUE(player.failures.isEmpty()) << player.failures.join(u'\n').toStdString();
    EXPECT_EQ(player.ready, 1);
    // The files last one second, but encoding can add or drop a little at the ends, so 850 to 1150
    // ms is accepted.
    EXPECT_NEAR(double(player.playback->duration()), 1000.0, 150.0);
    ASSERT_FALSE(player.durations.isEmpty());
    EXPECT_EQ(player.durations.last(), player.playback->duration());

    player.playback->play();
    EXPECT_TRUE(waitUntil([&] { return player.ended > 0; }, 15000)) << "the end of the media is reported";
    EXPECT_EQ(player.ended, 1);
    EXPECT_TRUE(player.failures.isEmpty()) << player.failures.join(u'\n').toStdString();
    ASSERT_FALSE(player.playing.isEmpty());
    EXPECT_TRUE(player.playing.first());
    // Read as soon as the end has been noticed, so the change to "not playing" must have been
    // reported by then.
    EXPECT_FALSE(player.playing.last()) << "playing stops at the end";
    EXPECT_FALSE(player.playback->isPlaying());
    // Positions move forward through the file (on a slow, busy machine the
    // backend may step back a frame now and then, so only the way is checked).
    ASSERT_GE(player.positions.size(), 2);
    // 500 ms is the middle of the file: the first report must fall in the first half and the last
    // one in the second.
    EXPECT_LT(player.positions.first(), 500);
    EXPECT_GT(player.positions.last(), 500);
}

TEST_F(MediaFiles, AVideoPlaysToItsEndAndKnowsItsSize) {
    Player player(true);
    ASSERT_TRUE(player.playback);
    ASSERT_TRUE(player.playback->videoWidget());
    EXPECT_EQ(player.playback->videoWidget()->parentWidget(), &player.window);

    player.playback->setSource(url(QStringLiteral("video.mp4")));
    expectPlayedToTheEnd(player);
    ASSERT_FALSE(player.sizes.isEmpty());
    EXPECT_EQ(player.sizes.last(), QSize(160, 120));
    // A count and not a list size: other sizes may be reported on the way, but the real one must
    // not be repeated.
    EXPECT_EQ(player.sizes.count(QSize(160, 120)), 1) << "the same size is reported once";

    // Play again after the end: from the start, to the end once more.
    player.positions.clear();
    player.playback->play();
    // ended still holds 1 from the first run, so 2 marks the second end. The positions were
    // cleared before play(), which makes first() below belong to this run.
    EXPECT_TRUE(waitUntil([&] { return player.ended == 2; }, 15000)) << "the second run reaches the end";
    ASSERT_FALSE(player.positions.isEmpty());
    EXPECT_LT(player.positions.first(), 500) << "the second run starts from the beginning";
    // A report between 200 and 800 ms shows that the file was really played again and did not jump
    // from its start to its end.
    EXPECT_TRUE(std::any_of(player.positions.begin(), player.positions.end(), [](qint64 ms) {
        return ms > 200 && ms < 800;
    })) << "the second run passes through the middle";

    // After the end, a chosen place is where playing starts.
    player.playback->seek(600);
    // Cleared after the seek, so a position reported during the seek() call itself is dropped and
    // first() tells where playing went on from.
    player.positions.clear();
    player.playback->play();
    EXPECT_TRUE(waitUntil([&] { return player.ended == 3; }, 15000));
    ASSERT_FALSE(player.positions.isEmpty());
    EXPECT_GE(player.positions.first(), 500);
    EXPECT_TRUE(player.failures.isEmpty());
}

TEST_F(MediaFiles, SoundPlaysWithoutAPictureWhereThereIsASoundOutput) {
    Player player(false);
    EXPECT_EQ(player.playback->videoWidget(), nullptr);
    player.playback->setSource(url(QStringLiteral("tono.m4a")));

    const bool hasOutput = !QMediaDevices::audioOutputs().isEmpty();
    // The runner says which case this machine is meant to show (a private
    // sound server, or one hidden on purpose), so that a server that failed
    // to appear is not mistaken for the silent case.
    const QByteArray expected = qgetenv("ORQUEL_TEST_SOUND_OUTPUT");
    // When the variable is set, "1" demands a sound output and any other text demands that there
    // is none. When it is unset or empty, the test follows whatever the machine has.
    if (!expected.isEmpty()) {
        ASSERT_EQ(hasOutput, expected == "1") << "sound outputs: " << outputNames().toStdString();
    }
    if (hasOutput) {
        expectPlayedToTheEnd(player);
        EXPECT_TRUE(player.sizes.isEmpty());
        EXPECT_TRUE(player.playback->setVolume(0.5f));
        EXPECT_FLOAT_EQ(player.playback->volume(), 0.5f);
    } else {
        // Without one the backend would sit at 0:00 for ever: the playback
        // says so instead of pretending to play.
        ASSERT_TRUE(waitUntil([&] { return !player.failures.isEmpty(); }));
        // Comparing the whole list checks the wording and also that the failure was reported once.
        EXPECT_EQ(player.failures,
                  QStringList{QString::fromUtf8(
                      "No hay ninguna salida de sonido para reproducir este archivo multimedia")});
        EXPECT_EQ(player.ready, 0);
        EXPECT_FALSE(player.playback->setVolume(0.5f));
    }
}

TEST_F(MediaFiles, SeekingMovesThePosition) {
    Player player(true);
    player.playback->setSource(url(QStringLiteral("video.mp4")));
    ASSERT_TRUE(waitUntil([&] { return player.ready > 0; }));
    player.playback->seek(600);
    // The limit is 100 ms below the place asked for, the length of one frame in this video of 10
    // frames a second.
    EXPECT_TRUE(waitUntil([&] { return player.playback->position() >= 500; }));
    // A negative place is taken as the start: -100 must end at exactly 0.
    player.playback->seek(-100);
    EXPECT_TRUE(waitUntil([&] { return player.playback->position() == 0; }));
    EXPECT_TRUE(player.failures.isEmpty());
}

TEST_F(MediaFiles, AFileThatCannotPlayFailsOnceWithAReadableError) {
    // Three different ways to fail: a file with unusable content, a path that does not exist and
    // an empty address.
    const QUrl cases[] = {url(QStringLiteral("roto.mp4")), url(QStringLiteral("no-existe.mp4")), QUrl()};
    for (const QUrl& source : cases) {
        SCOPED_TRACE(source.toString().toStdString());
        Player player(true);
        player.playback->setSource(source);
        ASSERT_TRUE(waitUntil([&] { return !player.failures.isEmpty(); }));
        // The condition never holds, so this just turns the event loop for 200 ms, giving a second
        // failure report the time to arrive before the count is checked.
        waitUntil([] { return false; }, 200);
        EXPECT_EQ(player.failures.size(), 1) << player.failures.join(u'\n').toStdString();
        EXPECT_TRUE(player.failures.first().contains(QString::fromUtf8("multimedia")))
            << player.failures.first().toStdString();
        EXPECT_EQ(player.ready, 0);
        player.playback->play();
        EXPECT_FALSE(player.playback->isPlaying());

        // The same playback then plays a good file.
        player.playback->setSource(url(QStringLiteral("video.mp4")));
        // ready was still 0 after the failure, so 1 comes from the good file and shows that the
        // failure left the playback usable.
        EXPECT_TRUE(waitUntil([&] { return player.ready == 1; }));
    }
}

TEST_F(MediaFiles, APlaybackGoesAwayWhilePlaying) {
    QWidget window;
    auto playback = VideoPlayerPlugin().createPlayback(&window, true);
    // The QPointer becomes null when the widget is destroyed. The window outlives the playback
    // here, so a null afterwards means that the playback took its own widget along.
    QPointer<QWidget> surface = playback->videoWidget();
    bool ready = false;
    playback->onReady = [&] { ready = true; };
    playback->setSource(url(QStringLiteral("video.mp4")));
    ASSERT_TRUE(waitUntil([&] { return ready; }));
    playback->play();
    waitUntil([] { return false; }, 200);
    playback.reset();
    EXPECT_TRUE(surface.isNull());
    // Turns the loop once more so that events still queued from the destroyed playback are
    // delivered while the test can notice a crash.
    waitUntil([] { return false; }, 200);
}

} // namespace
