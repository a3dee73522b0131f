/*
 * Runs the appearance plug-in against a fake settings portal over a real session bus. The fixture
 * puts the fake on the bus under the portal's own name. A test then either fills in values before
 * it builds the plug-in, or announces changes afterwards. A counting listener shows when an answer
 * or a change has arrived, so the getters are read after that. Replies and signals need a running
 * event loop, which is why the tests wait instead of checking at once.
 */
#include "SystemAppearancePlugin.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QMap>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The desktop settings portal as the plug-in sees it: Read answers with the
// value wrapped twice in variants (as the real portal does) or with an error
// for keys it does not know; SettingChanged announces changes.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Keyed by namespace and key joined with a slash, such as
    // "org.freedesktop.appearance/color-scheme". A key absent here makes Read answer with an
    // error.
    QMap<QString, QVariant> values;

    void change(const QString& ns, const QString& key, const QVariant& value) {
        // Stored before the signal goes out, so a Read made in response already gets the new
        // value.
        values[ns + '/' + key] = value;
        emit SettingChanged(ns, key, QDBusVariant(value));
    }

public slots:
    QDBusVariant Read(const QString& ns, const QString& key) {
        const auto it = values.constFind(ns + '/' + key);
        if (it == values.constEnd()) {
            // Works only while D-Bus is calling this slot. It also marks the reply as sent, so the
            // empty value returned below never reaches the caller.
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("unknown"));
            return {};
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(*it)));
    }

signals:
    void SettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);
};

// Builds a colour as one D-Bus structure of three doubles, not as three separate values.
QVariant rgb(double r, double g, double b) {
    QDBusArgument arg;
    arg.beginStructure();
    arg << r << g << b;
    arg.endStructure();
    return QVariant::fromValue(arg);
}

bool waitUntil(const std::function<bool()>& done, int ms = 5000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(2);
    }
    return true;
}

class AppearancePluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus = QDBusConnection::sessionBus();
        ASSERT_TRUE(bus.isConnected()) << "needs a session bus (run through with-session-bus.sh)";
        // The object is registered before the name, so whoever sees the name appear can already
        // call it.
        ASSERT_TRUE(bus.registerObject("/org/freedesktop/portal/desktop", &portal,
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        // Fails when another process on this bus owns the name, for example a running desktop
        // portal.
        ASSERT_TRUE(bus.registerService("org.freedesktop.portal.Desktop"));
    }
    void TearDown() override {
        bus.unregisterService("org.freedesktop.portal.Desktop");
        bus.unregisterObject("/org/freedesktop/portal/desktop");
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    FakePortal portal;
};

} // namespace

TEST_F(AppearancePluginTest, ReadsThePortalsSchemeAccentAndAnimations) {
    // The cast keeps the D-Bus type unsigned; a plain 1 would travel as a signed integer.
    portal.values["org.freedesktop.appearance/color-scheme"] = QVariant::fromValue(uint(1));
    portal.values["org.freedesktop.appearance/accent-color"] = rgb(0.2, 0.4, 0.6);
    portal.values["org.gnome.desktop.interface/enable-animations"] = false;
    SystemAppearancePlugin plugin;
    int notified = 0;
    plugin.addChangeListener([&] { ++notified; });
    // Three keys are set, so three notifications mean that all the answers are in.
    ASSERT_TRUE(waitUntil([&] { return notified >= 3; }));
    EXPECT_TRUE(plugin.prefersDark());
    // The meaning is inverted: animations off in the portal is reduced motion on here.
    EXPECT_TRUE(plugin.reducedMotion());
    EXPECT_EQ(plugin.accentColor(), QColor::fromRgbF(0.2, 0.4, 0.6));
}

TEST_F(AppearancePluginTest, FollowsChangesAndIgnoresAnAccentOutOfRange) {
    SystemAppearancePlugin plugin; // the portal knows none of the keys yet
    const bool darkBefore = plugin.prefersDark();
    int notified = 0;
    plugin.addChangeListener([&] { ++notified; });
    // Leaves time for the error replies to arrive; they must neither notify nor change a value.
    QTest::qWait(100);
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(plugin.prefersDark(), darkBefore);

    portal.change("org.freedesktop.appearance", "color-scheme", QVariant::fromValue(uint(1)));
    ASSERT_TRUE(waitUntil([&] { return notified == 1; }));
    EXPECT_TRUE(plugin.prefersDark());
    portal.change("org.freedesktop.appearance", "color-scheme", QVariant::fromValue(uint(2)));
    ASSERT_TRUE(waitUntil([&] { return notified == 2; }));
    EXPECT_FALSE(plugin.prefersDark());

    const QColor accentBefore = plugin.accentColor();
    portal.change("org.freedesktop.appearance", "accent-color", rgb(-1, -1, -1)); // "no accent chosen"
    // The out-of-range accent still notifies, taking the count from 2 to 3, but the colour stays
    // as it was.
    ASSERT_TRUE(waitUntil([&] { return notified == 3; }));
    EXPECT_EQ(plugin.accentColor(), accentBefore);
    portal.change("org.freedesktop.appearance", "accent-color", rgb(1, 0, 0));
    ASSERT_TRUE(waitUntil([&] { return notified == 4; }));
    EXPECT_EQ(plugin.accentColor(), QColor(Qt::red));

    portal.change("org.gnome.desktop.interface", "enable-animations", true);
    ASSERT_TRUE(waitUntil([&] { return notified == 5; }));
    EXPECT_FALSE(plugin.reducedMotion());
    portal.change("org.example.other", "key", 1); // not ours: no notification
    QTest::qWait(100);
    EXPECT_EQ(notified, 5);
}

#include "test_appearance_plugin.moc"
