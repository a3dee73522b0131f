// The program's launch: its command line, one instance per user (two real
// processes of the bundle's program), and the main window's remembered place.
#include "CommandLine.h"
#include "HostTestSupport.h"
#include "LaunchFiles.h"
#include "SingleInstance.h"
#include "WindowPlacement.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

using Action = CommandLineRequest::Action;

// Prepares four empty files, two of the kinds that are opened and two of other kinds. The
// upper-case ending of Inventario.XLSX is there to show that letter case in the ending does not
// matter.
class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (const char* name : {"precios.csv", "Inventario.XLSX", "notas.txt", "viejo.xls"}) {
            QFile f(dir.filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }
    // The absolute form of a name, which is how parseCommandLine() gives back files and names them
    // in its warnings.
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
};

// Parses each argument list with the scratch folder as current directory. A file that is left out
// costs one warning and does not change the action: notas.txt, viejo.xls and a good CSV give Run,
// one file and two warnings. In this table an unknown option is what gives Error.
TEST_F(CommandLineTest, OptionsAndFilesAsATable) {
    // Gives the two version cases a known number to look for.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    const QString csv = path("precios.csv");
    const QString xlsx = path("Inventario.XLSX");
    struct Case {
        const char* name;
        QStringList args; // after the program's name
        Action action;
        QStringList files;
        // Just the number of warnings; their exact wording is checked after the table.
        int warnings;
        const char* messageContains;
    };
    // Two spellings of one file, its full path and a relative one, end as one entry, so duplicates
    // are judged on resolved paths. After -- an argument is a file name even if it starts with a
    // dash: -raro.csv does not exist and gives a warning, not an unknown option. The option
    // -platform takes the next argument with it, otherwise offscreen would count as a missing
    // file.
    const std::vector<Case> cases{
        {"nothing", {}, Action::Run, {}, 0, ""},
        {"help",
         {QStringLiteral("--help")},
         Action::Help,
         {},
         0,
         "Uso: orquel-catalogo [opciones] [archivos…]"},
        {"short help", {QStringLiteral("-h")}, Action::Help, {}, 0, "Muestra la versión y termina."},
        {"help wins over files",
         {csv, QStringLiteral("-h")},
         Action::Help,
         {},
         0,
         "vista previa de importación"},
        {"version", {QStringLiteral("--version")}, Action::Version, {}, 0, "Orquel Catálogo 1.0.0"},
        {"short version", {QStringLiteral("-v")}, Action::Version, {}, 0, "1.0.0"},
        {"unknown long option",
         {QStringLiteral("--borrar-todo")},
         Action::Error,
         {},
         0,
         "opción desconocida: --borrar-todo"},
        {"unknown short option",
         {QStringLiteral("-x")},
         Action::Error,
         {},
         0,
         "Prueba «orquel-catalogo --help»"},
        {"relative CSV", {QStringLiteral("precios.csv")}, Action::Run, {csv}, 0, ""},
        {"absolute XLSX, any case", {xlsx}, Action::Run, {xlsx}, 0, ""},
        {"file address", {QUrl::fromLocalFile(csv).toString()}, Action::Run, {csv}, 0, ""},
        {"twice the same", {csv, QStringLiteral("./precios.csv")}, Action::Run, {csv}, 0, ""},
        {"several in order", {xlsx, csv}, Action::Run, {xlsx, csv}, 0, ""},
        {"other kinds left out",
         {QStringLiteral("notas.txt"), QStringLiteral("viejo.xls"), csv},
         Action::Run,
         {csv},
         2,
         ""},
        {"missing file left out", {QStringLiteral("no-existe.csv")}, Action::Run, {}, 1, ""},
        {"web address left out",
         {QStringLiteral("https://orquel.example/precios.csv")},
         Action::Run,
         {},
         1,
         ""},
        {"a file named like an option, after --",
         {QStringLiteral("--"), QStringLiteral("-raro.csv")},
         Action::Run,
         {},
         1,
         ""},
        {"Qt's own options let through",
         {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--style=Fusion"),
          QStringLiteral("-reverse"), csv},
         Action::Run,
         {csv},
         0,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list starts with the program's name, which the parser passes over.
        const CommandLineRequest r =
            parseCommandLine(QStringList{QStringLiteral("orquel-catalogo")} + c.args, dir.path());
        EXPECT_EQ(int(r.action), int(c.action)) << r.message.toStdString();
        EXPECT_EQ(r.files, c.files);
        EXPECT_EQ(r.warnings.size(), c.warnings) << r.warnings.join(u'\n').toStdString();
        EXPECT_TRUE(r.message.contains(QString::fromUtf8(c.messageContains))) << r.message.toStdString();
    }
    // The first file exists but is of the wrong kind, the second is of the right kind but does not
    // exist. Warnings keep the order of the arguments.
    const CommandLineRequest left = parseCommandLine(
        {QStringLiteral("orquel-catalogo"), QStringLiteral("notas.txt"), QStringLiteral("no-existe.xlsx")},
        dir.path());
    EXPECT_EQ(
        left.warnings,
        (QStringList{QStringLiteral("⚠️ Solo se abren archivos CSV o XLSX: %1").arg(path("notas.txt")),
                     QStringLiteral("⚠️ No se encontró el archivo: %1").arg(path("no-existe.xlsx"))}));
}

// add() keeps files until takePending() empties the list, and signals when something new has come
// in. Traced: the empty list gives no signal, a and b together give the first, a again gives none
// because it is still waiting, and after the take a is new once more and gives the second.
TEST(LaunchFiles, KeepsEachFileOnceUntilTakenAndAnnouncesNewOnes) {
    LaunchFiles files;
    // Counts one emission per add() call and not one per file: the two files below arrive with a
    // single signal.
    QSignalSpy announced(&files, &LaunchFiles::filesRequested);
    files.add({});
    EXPECT_EQ(announced.size(), 0);
    files.add({QStringLiteral("/a.csv"), QStringLiteral("/b.xlsx")});
    files.add({QStringLiteral("/a.csv")});
    EXPECT_EQ(announced.size(), 1) << "nothing new, nothing said";
    EXPECT_TRUE(files.hasPending());
    EXPECT_EQ(files.takePending(), (QStringList{QStringLiteral("/a.csv"), QStringLiteral("/b.xlsx")}));
    EXPECT_FALSE(files.hasPending());
    files.add({QStringLiteral("/a.csv")});
    EXPECT_EQ(announced.size(), 2) << "taken files may be asked for again";
}

// A place that lies inside a screen is kept. One that overlaps a screen is shifted until it fits:
// x 1500 with width 1000 on a screen 1920 wide becomes 920. One that meets no screen is centred on
// the first: (1920 - 1000) / 2 = 460 and (1040 - 700) / 2 = 170. A size larger than the screen is
// cut down to it.
TEST(WindowPlacement, WindowsComeBackOnlyWhereTheyFitOnAScreenThereIsNow) {
    const QRect left(0, 0, 1920, 1040);     // primary
    const QRect right(1920, 0, 1280, 1024); // a second monitor to the right
    struct Case {
        const char* name;
        QRect saved;
        // The order counts: the first screen receives windows whose own screen is gone.
        QList<QRect> screens;
        QRect expected;
    };
    const std::vector<Case> cases{
        {"fits on the primary", {100, 80, 1200, 800}, {left, right}, {100, 80, 1200, 800}},
        {"fits on the second", {2000, 100, 1000, 700}, {left, right}, {2000, 100, 1000, 700}},
        {"second monitor unplugged", {2000, 100, 1000, 700}, {left}, {460, 170, 1000, 700}},
        {"far outside every screen", {-5000, -4000, 1200, 800}, {left, right}, {360, 120, 1200, 800}},
        {"hanging over the right edge", {1500, 100, 1000, 700}, {left}, {920, 100, 1000, 700}},
        {"above the top", {100, -300, 800, 600}, {left, right}, {100, 0, 800, 600}},
        {"larger than the screen it is on", {-50, -50, 2500, 1400}, {left}, {0, 0, 1920, 1040}},
        {"larger than the only screen left", {3000, 0, 2500, 1400}, {{0, 0, 1280, 800}}, {0, 0, 1280, 800}},
        {"nothing saved", {}, {left}, {}},
        {"no screen", {100, 80, 1200, 800}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect placed = placeOnScreens(c.saved, c.screens);
        EXPECT_EQ(placed, c.expected);
        // An invalid result means that there is nothing to restore. Any other has to lie wholly
        // inside one screen, which is checked apart from the expected values, so a mistake in the
        // table shows too.
        if (placed.isValid()) {
            bool onAScreen = false;
            for (const QRect& s : c.screens)
                onAScreen = onAScreen || s.contains(placed);
            EXPECT_TRUE(onAScreen);
        }
    }
}

// Saves from one window and restores into another, each time through a new QSettings object on the
// same file, as two runs of the program would. The return value of restoreWindowPlacement() is the
// maximised state, so false in the first round is no failure.
TEST(WindowPlacement, SizePositionAndMaximisedStateSurviveARestart) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("ajustes.ini"));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Half the screen's size with a small offset stays inside the screen, so restoring has no
    // reason to move it.
    const QRect inside(screen.x() + 20, screen.y() + 30, screen.width() / 2, screen.height() / 2);
    {
        QWidget window;
        window.setGeometry(inside);
        // Destroyed at the end of the block, which writes the file before the next block reads it.
        QSettings settings(file, QSettings::IniFormat);
        saveWindowPlacement(&window, settings);
    }
    {
        QWidget window;
        QSettings settings(file, QSettings::IniFormat);
        EXPECT_FALSE(restoreWindowPlacement(&window, settings));
        EXPECT_EQ(window.geometry(), inside);
    }
    {
        // Saved on a monitor that is gone: on the screen there is, whole.
        QSettings settings(file, QSettings::IniFormat);
        // Too far right and too high to overlap the screen, so the position has to change while
        // the size of 400 by 300 is kept.
        settings.setValue(QLatin1String(kWindowGeometryKey), QRect(screen.right() + 3000, -2000, 400, 300));
        settings.setValue(QLatin1String(kWindowMaximizedKey), true);
        QWidget window;
        EXPECT_TRUE(restoreWindowPlacement(&window, settings));
        EXPECT_TRUE(screen.contains(window.geometry()))
            << window.geometry().x() << "," << window.geometry().y();
        EXPECT_EQ(window.size(), QSize(400, 300));
    }
}

// The bundle's real program, twice, with the scratch folders of this test.
class SingleInstanceTest : public ::testing::Test {
protected:
    // Both processes get the same environment and folder. The offscreen platform needs no display,
    // and the feed address points at this machine, so the programs ask no outside server for
    // updates. The shared folder allows importar.csv to be passed as a relative name.
    void SetUp() override {
        ASSERT_TRUE(files.isValid());
        csv = files.filePath(QStringLiteral("importar.csv"));
        QFile f(csv);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Nombre,Precio\nTornillo,1\n");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ORQUEL_APPCAST_URL"), QStringLiteral("http://127.0.0.1:9/appcast.xml"));
        first.setProcessEnvironment(env);
        second.setProcessEnvironment(env);
        // Merged so that a log line is found whichever of the two streams it was written to.
        first.setProcessChannelMode(QProcess::MergedChannels);
        second.setProcessChannelMode(QProcess::MergedChannels);
        first.setWorkingDirectory(files.path());
        second.setWorkingDirectory(files.path());
    }
    void TearDown() override {
        for (QProcess* p : {&second, &first})
            if (p->state() != QProcess::NotRunning) {
                // A failed ASSERT can leave a program running, and it could then answer the
                // launches of a later test.
                p->kill();
                p->waitForFinished(5000);
            }
    }
    // readAll() hands out each byte once. The text is gathered in firstLog because the tests count
    // lines over the whole run.
    QString firstOutput() {
        firstLog += QString::fromUtf8(first.readAll());
        return firstLog;
    }

    const QString program = QStringLiteral(ORQUEL_BUNDLE_DIR "/Contents/MacOS/OrquelZovorore");
    QTemporaryDir files;
    QString csv;
    QProcess first;
    QProcess second;
    QString firstLog;
};

// The first process creates the socket; the second finds it, hands over its files and ends with 0.
// Of its two arguments one is passed on, since notas.txt is of the wrong kind. The later launches
// show who talks to the first process: version, help and an unknown option do not, a launch
// without files does.
TEST_F(SingleInstanceTest, ASecondLaunchHandsItsFilesToTheFirstAndEnds) {
    const QString socket = SingleInstance::defaultSocketPath();
    // With a socket already in place the wait below would end at once, before the first process is
    // ready.
    ASSERT_FALSE(QFile::exists(socket)) << socket.toStdString();
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted());
    // Also ends when the process dies, so a crash at start is reported straight away and not after
    // 30 seconds.
    ASSERT_TRUE(
        waitUntil([&] { return QFile::exists(socket) || first.state() == QProcess::NotRunning; }, 30000))
        << firstOutput().toStdString();
    ASSERT_EQ(first.state(), QProcess::Running) << firstOutput().toStdString();

    second.start(program, {QStringLiteral("importar.csv"), QStringLiteral("notas.txt")});
    ASSERT_TRUE(second.waitForFinished(30000));
    const QString secondLog = QString::fromUtf8(second.readAll());
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << secondLog.toStdString();
    EXPECT_TRUE(
        secondLog.contains(QStringLiteral("✅ Orquel Catálogo ya estaba abierto: se le pasan 1 archivo(s)")))
        << secondLog.toStdString();
    EXPECT_TRUE(secondLog.contains(QStringLiteral("⚠️ Solo se abren archivos CSV o XLSX: ")));
    // The second launch was given a relative name, yet the first has to log the full path.
    const QString handed = QStringLiteral("📂 Otra instancia pide la ventana y abrir: %1").arg(csv);
    EXPECT_TRUE(waitUntil([&] { return firstOutput().contains(handed); }, 10000)) << firstLog.toStdString();

    // Asking only for the version or the help talks to nobody.
    for (const QString& option : {QStringLiteral("--version"), QStringLiteral("--help")}) {
        // A QProcess can be started again once it has finished, hence the wait after each start.
        second.start(program, {option});
        ASSERT_TRUE(second.waitForFinished(30000));
        EXPECT_EQ(second.exitCode(), 0);
        const QString out = QString::fromUtf8(second.readAll());
        EXPECT_TRUE(out.contains(option == QLatin1String("--version")
                                     ? QStringLiteral("Orquel Catálogo 1.0.0")
                                     : QStringLiteral("Uso: orquel-catalogo")))
            << out.toStdString();
    }
    second.start(program, {QStringLiteral("--desconocida")});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 2);
    // Gives a message sent by mistake time to arrive before the count is taken.
    settle(200);
    EXPECT_EQ(firstOutput().count(QStringLiteral("📂 Otra instancia")), 1) << firstLog.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);

    // A launch with no files brings the window forward too.
    second.start(program, {});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
    // Two in the gathered log: the earlier hand-over with a file and this launch without one.
    EXPECT_TRUE(waitUntil(
        [&] { return firstOutput().count(QStringLiteral("📂 Otra instancia pide la ventana")) == 2; }, 10000));
}

// A plain file in the socket's place plays the remains of a dead instance. handOver() has to
// return false because nobody answers, and listen() has to succeed in spite of the file. From then
// on this process is the first instance, and a real launch reaches it.
TEST_F(SingleInstanceTest, ASocketLeftByAnInstanceThatDiedIsTakenOver) {
    const QString socket = SingleInstance::defaultSocketPath();
    // Clears away what an earlier run may have left, so that the plain file can be created.
    QFile::remove(socket);
    {
        QFile stale(socket);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly)); // in the way, nobody behind it
    }
    SingleInstance instance;
    // Tried before listen(), since afterwards there would be somebody behind the socket.
    EXPECT_FALSE(instance.handOver({csv}, 1000));
    ASSERT_TRUE(instance.listen());
    // Attached before the other launch starts, because a spy does not see signals from before its
    // creation.
    QSignalSpy asked(&instance, &SingleInstance::activationRequested);

    // The other launch runs in its own process (the hand-over waits, blocking).
    second.start(program, {csv});
    ASSERT_TRUE(waitUntil([&] { return !asked.isEmpty(); }, 30000))
        << QString::fromUtf8(second.readAll()).toStdString();
    EXPECT_EQ(asked.first().first().toStringList(), QStringList{csv});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
}

} // namespace
