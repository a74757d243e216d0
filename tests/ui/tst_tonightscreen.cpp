#include "kmtest.h"

#include "ui/stagecontroller.h"
#include "ui/uicore/venuesetup.h"

#include <QFile>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(Kelmarra_UiPlugin)

using namespace km::ui;

namespace {

// The Tonight screen alone in a window, over the controller it is handed.
const char *const kWindow = "import QtQuick\n"
                            "import QtQuick.Window\n"
                            "import Kelmarra.Ui\n"
                            "Window {\n"
                            "    width: 1280; height: 800; visible: true\n"
                            "    Component.onCompleted: { Theme.compact = false; Theme.wide = true }\n"
                            "    TonightPage { anchors.fill: parent }\n"
                            "}\n";

// The screen over a real controller, which runs on a setup file of the test's.
struct TonightScreen {
    QTemporaryDir dir;
    StageWiring wiring;
    VenueSetup running;
    // Started with options the setup file does not hold: the file keeps the defaults.
    bool fromShortcut = false;
    std::unique_ptr<StageController> stage;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;

    QString setupFile() const { return dir.filePath(QStringLiteral("venue.ini")); }

    bool open()
    {
        if (wiring.setupFile.isEmpty())
            wiring.setupFile = setupFile();
        wiring.artNetLines = {QStringLiteral("lo  127.0.0.1")};
        wiring.usbLines = {QStringLiteral("/dev/ttyUSB0")};
        wiring.outputKind = QStringLiteral("artnet");
        wiring.outputOpen = true;
        wiring.setup = fromShortcut ? VenueSetup() : running;
        stage = std::make_unique<StageController>(wiring, running);
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->rootContext()->setContextProperty(QStringLiteral("stage"), stage.get());
        engine->loadData(kWindow, QUrl(QStringLiteral("qrc:/tonight-screen-test.qml")));
        if (engine->rootObjects().isEmpty())
            return false;
        window = qobject_cast<QQuickWindow *>(engine->rootObjects().constFirst());
        return window && QTest::qWaitForWindowExposed(window);
    }

    QQuickItem *named(const QString &name) const { return window->findChild<QQuickItem *>(name); }

    // The chip with that label, anywhere under the item; chips hang in the item tree only.
    static QQuickItem *chipUnder(QQuickItem *item, const QString &label)
    {
        const QVariant choice = item->property("choice");
        if (choice.isValid() && choice.toMap().value(QStringLiteral("label")).toString() == label)
            return item;
        const QList<QQuickItem *> children = item->childItems();
        for (QQuickItem *child : children) {
            if (QQuickItem *found = chipUnder(child, label))
                return found;
        }
        return nullptr;
    }

    QQuickItem *chip(const QString &label) const { return chipUnder(window->contentItem(), label); }

    // Waits for the next drawn frame, by which the layouts have placed what just appeared.
    void settle() const
    {
        QSignalSpy drawn(window, &QQuickWindow::frameSwapped);
        window->update();
        drawn.wait(2000);
    }

    // A press and release at the item's middle, as a finger gives it.
    bool tap(QQuickItem *item) const
    {
        settle();
        if (!item || !item->isVisible())
            return false;
        const QPointF middle = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, middle.toPoint());
        return true;
    }

    bool shown(const QString &name) const
    {
        settle();
        QQuickItem *item = named(name);
        return item && item->isVisible();
    }
};

} // namespace

// The Tonight screen driven by presses over the real controller: what it hands to the restart
// and what lands in the setup file.
class TestTonightScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void usbCableThenStartAgain();
    void settingsPicksRaiseTheBar_data();
    void settingsPicksRaiseTheBar();
    void keepThisSetupThatCannotBeKept();
    void noticeSaysWhyTheFileIsBehind_data();
    void noticeSaysWhyTheFileIsBehind();
};

void TestTonightScreen::usbCableThenStartAgain()
{
    TonightScreen screen;
    screen.running.lights = LightsPath::ArtNet;
    QVERIFY(screen.open());
    QSignalSpy restart(screen.stage.get(), &StageController::restartRequested);
    QVERIFY(screen.shown(QStringLiteral("addressPanel")));
    QVERIFY(!screen.shown(QStringLiteral("applyBar")));

    QVERIFY(screen.tap(screen.chip(QStringLiteral("USB cable"))));
    QCOMPARE(screen.stage->lightsPath(), 1);
    QTRY_VERIFY(screen.shown(QStringLiteral("applyBar")));
    QVERIFY(!screen.shown(QStringLiteral("addressPanel")));
    QVERIFY(screen.chip(QStringLiteral("/dev/ttyUSB0")));
    QVERIFY(restart.isEmpty());

    QVERIFY(screen.tap(screen.named(QStringLiteral("startAgainButton"))));
    QCOMPARE(restart.size(), 1);
    QCOMPARE(restart.first().first().toStringList(),
             (QStringList {"--ui", "--setup", screen.setupFile(), "--output", "dmxusb"}));
    QSettings written(screen.setupFile(), QSettings::IniFormat);
    QCOMPARE(loadVenueSetup(written).lights, LightsPath::DmxUsb);
}

void TestTonightScreen::settingsPicksRaiseTheBar_data()
{
    QTest::addColumn<bool>("wallAtStart");
    QTest::addColumn<QByteArray>("member");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("bar");
    QTest::newRow("25 a second") << false << QByteArray("framesPerSecond") << QVariant(25) << true;
    QTest::newRow("fade, wall off") << false << QByteArray("fadeMs") << QVariant(900) << false;
    QTest::newRow("fade, wall on") << true << QByteArray("fadeMs") << QVariant(900) << true;
    QTest::newRow("logo, wall off") << false << QByteArray("overlayOn") << QVariant(false) << false;
    QTest::newRow("logo, wall on") << true << QByteArray("overlayOn") << QVariant(false) << true;
}

void TestTonightScreen::settingsPicksRaiseTheBar()
{
    QFETCH(bool, wallAtStart);
    QFETCH(QByteArray, member);
    QFETCH(QVariant, value);
    QFETCH(bool, bar);
    TonightScreen screen;
    screen.running.wall = wallAtStart;
    QVERIFY(screen.open());
    QVERIFY(!screen.shown(QStringLiteral("applyBar")));
    // What the Settings screen's picker writes; this screen's bar applies it.
    QVERIFY(screen.stage->setProperty(member.constData(), value));
    screen.settle();
    QCOMPARE(screen.shown(QStringLiteral("applyBar")), bar);
    if (!bar)
        return;
    QSignalSpy restart(screen.stage.get(), &StageController::restartRequested);
    QVERIFY(screen.tap(screen.named(QStringLiteral("startAgainButton"))));
    QCOMPARE(restart.size(), 1);
    const QStringList arguments = restart.first().first().toStringList();
    if (member == "framesPerSecond")
        QCOMPARE(arguments.mid(arguments.size() - 2), (QStringList {"--fps", "25"}));
    else if (member == "fadeMs")
        QVERIFY(arguments.join(QLatin1Char(' ')).contains(QStringLiteral("--video --fade 900")));
    else
        QCOMPARE(arguments.mid(arguments.size() - 2), (QStringList {"--overlay-key", "none"}));
}

void TestTonightScreen::keepThisSetupThatCannotBeKept()
{
    TonightScreen screen;
    QFile blocker(screen.dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A folder that is a regular file: no write can succeed, even as root.
    screen.wiring.setupFile = screen.dir.filePath(QStringLiteral("file/venue.ini"));
    // Started with an option the file does not hold, as from a shortcut.
    screen.running.fps = 30;
    screen.fromShortcut = true;
    QVERIFY(screen.open());
    QSignalSpy said(screen.stage.get(), &StageController::said);
    QVERIFY(screen.shown(QStringLiteral("rememberNotice")));
    QVERIFY(!screen.shown(QStringLiteral("applyBar")));

    QVERIFY(screen.tap(screen.named(QStringLiteral("keepButton"))));
    QCOMPARE(said.size(), 1);
    QCOMPARE(said.first().first().toString(), QStringLiteral("This machine could not keep the setup."));
    screen.settle();
    QVERIFY(screen.shown(QStringLiteral("rememberNotice")));
    QVERIFY(!QFile::exists(screen.wiring.setupFile));
}

void TestTonightScreen::noticeSaysWhyTheFileIsBehind_data()
{
    QTest::addColumn<bool>("fromShortcut");
    QTest::addColumn<bool>("keepFirst"); // "Keep this setup" pressed before the last pick
    QTest::addColumn<int>("fadeMs");     // the last pick, on the Settings screen, wall off; 0: none
    QTest::addColumn<QString>("words");
    const QString shortcut = QStringLiteral("This setup came from a shortcut, not from what Kelmarra starts on by itself.");
    const QString picked = QStringLiteral("What was picked here is not kept yet: Kelmarra starts without it next time.");
    QTest::newRow("plain start, a fade picked") << false << false << 900 << picked;
    QTest::newRow("from a shortcut") << true << false << 0 << shortcut;
    QTest::newRow("from a shortcut, a fade picked") << true << false << 900 << shortcut;
    QTest::newRow("shortcut kept, then a fade picked") << true << true << 900 << picked;
}

// The notice stands when the setup file does not hold what the screen shows and no restart is
// due; its sentence gives the reason that is true of this run.
void TestTonightScreen::noticeSaysWhyTheFileIsBehind()
{
    QFETCH(bool, fromShortcut);
    QFETCH(bool, keepFirst);
    QFETCH(int, fadeMs);
    QFETCH(QString, words);
    TonightScreen screen;
    screen.fromShortcut = fromShortcut;
    if (fromShortcut)
        screen.running.fps = 30;
    QVERIFY(screen.open());
    QCOMPARE(screen.shown(QStringLiteral("rememberNotice")), fromShortcut);
    if (keepFirst) {
        QVERIFY(screen.tap(screen.named(QStringLiteral("keepButton"))));
        QTRY_VERIFY(!screen.shown(QStringLiteral("rememberNotice")));
    }
    if (fadeMs != 0)
        QVERIFY(screen.stage->setProperty("fadeMs", fadeMs)); // what the Settings screen writes
    QVERIFY(screen.shown(QStringLiteral("rememberNotice")));
    QVERIFY(!screen.shown(QStringLiteral("applyBar")));
    QCOMPARE(screen.named(QStringLiteral("rememberReason"))->property("text").toString(), words);

    // Either way the press keeps what the screen shows, and the notice goes.
    QVERIFY(screen.tap(screen.named(QStringLiteral("keepButton"))));
    QTRY_VERIFY(!screen.shown(QStringLiteral("rememberNotice")));
    QSettings written(screen.setupFile(), QSettings::IniFormat);
    VenueSetup kept = screen.running;
    if (fadeMs != 0)
        kept.fadeMs = fadeMs;
    QVERIFY(loadVenueSetup(written) == kept);
}

KM_TEST(TestTonightScreen, "tst_tonightscreen")
#include "tst_tonightscreen.moc"
