#include "kmtest.h"
#include "testfiles.h"

#include "stageapprig.h"

#include "ui/stageappcontroller.h"
#include "ui/stageremotedirectory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlPropertyMap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(Kelmarra_UiPlugin)

// The Remote screen pairing by PIN with a player's LAN remote in this process: the screen as
// the window builds it, over a stage app controller of its own (this machine, with no show of
// its own), the other player's PIN typed key by key and "Pair by PIN" clicked. The screen sends
// every look-up and PIN pairing to port 7781, so the cases run in a network of their own, where
// that port is free and the directory's discovery probes reach nothing else.

namespace {

const char *kInside = "KM_REMOTEPAGEPIN_INSIDE";
constexpr int kPlayerPort = 7781;

const char *kWindow = R"(
import QtQuick
import Kelmarra.Ui
Window {
    width: 1280; height: 1600; visible: true
    RemotePage { anchors.fill: parent }
}
)";

} // namespace

// The screen in a window, over the controller, and the other player beside it.
struct PinScreen {
    QTemporaryDir store;
    km::test::StageRig player;
    km::ui::StageAppController controller;
    QQmlPropertyMap stage;
    QQmlEngine engine;
    std::unique_ptr<QObject> root;
    QQuickWindow *window = nullptr;

    bool start()
    {
        controller.directory()->openStore(store.path());
        player.port = kPlayerPort;
        if (!player.start(km::test::dataPath(QStringLiteral("shows/stage-app"))))
            return false;
        stage.insert(QStringLiteral("app"), QVariant::fromValue(static_cast<QObject *>(&controller)));
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.rootContext()->setContextProperty(QStringLiteral("stage"), &stage);
        QQmlComponent component(&engine);
        component.setData(kWindow, QUrl(QStringLiteral("qrc:/remotepagepin.qml")));
        root.reset(component.create());
        window = qobject_cast<QQuickWindow *>(root.get());
        if (!window) {
            qWarning("%s", qPrintable(component.errorString()));
            return false;
        }
        return QTest::qWaitForWindowExposed(window);
    }

    QQuickItem *item(const char *name) const
    {
        return root->findChild<QQuickItem *>(QString::fromLatin1(name));
    }

    QString text(const char *name) const { return item(name)->property("text").toString(); }

    // Focus on a field, then the text typed as key presses, one character at a time.
    void type(const char *name, const QString &text)
    {
        item(name)->forceActiveFocus();
        for (const QChar c : text)
            QTest::keyClick(window, c.toLatin1());
    }

    // A click at the centre of a button, as a thumb would press it.
    void click(const char *name)
    {
        QQuickItem *button = item(name);
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    // The note once the pairing the press started has ended. The same refusal twice is said
    // only once, so the note is read rather than the words said.
    QString pairBy(const QString &pin)
    {
        km::ui::StageRemoteDirectory *directory = controller.directory();
        QSignalSpy changed(directory, &km::ui::StageRemoteDirectory::noteChanged);
        type("pinField", pin);
        click("pairPinButton");
        QElapsedTimer waited;
        waited.start();
        while ((changed.isEmpty() || directory->busy()) && waited.elapsed() < 10000)
            QTest::qWait(20);
        return directory->busy() ? QStringLiteral("(still busy)") : directory->note();
    }

    bool pairedWithThePlayer() const
    {
        for (const QVariant &row : controller.directory()->players()) {
            if (row.toMap().value(QStringLiteral("paired")).toBool())
                return true;
        }
        return false;
    }
};

class TestRemotePagePin : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet(kInside))
            QSKIP("runs only inside its own network namespace (tst_remotepagepin starts it)");
        QStandardPaths::setTestModeEnabled(true);
    }

    void theRightPinPairs()
    {
        PinScreen screen;
        QVERIFY(screen.start());
        const QString pin = screen.player.control.currentPin();
        QCOMPARE(pin.size(), 6);
        screen.type("addressField", QStringLiteral("127.0.0.1"));
        QCOMPARE(screen.pairBy(pin), QStringLiteral("Paired by PIN."));
        QCOMPARE(screen.text("pinField"), QString());
        QCOMPARE(screen.text("addressField"), QStringLiteral("127.0.0.1"));
        QCOMPARE(screen.text("noteLine"), QStringLiteral("Paired by PIN."));
        QVERIFY(screen.pairedWithThePlayer());
        // The other player knows this machine by the name typed on the screen, as an operator.
        const QList<km::StageDevice> devices = screen.player.control.devices();
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.first().name, QStringLiteral("Kelmarra"));
        QCOMPARE(devices.first().role, QStringLiteral("operator"));
        QVERIFY(!screen.item("pairPinButton")->isEnabled()); // until a new PIN is typed
    }

    // A wrong PIN is refused with the player's sentence and stores nothing; more than four
    // lock PIN pairing, and then even the PIN the player showed before is refused until it
    // makes a new one.
    void wrongPinsAreRefusedThenLockPinPairing()
    {
        PinScreen screen;
        QVERIFY(screen.start());
        const QString pin = screen.player.control.currentPin();
        const QString wrong = pin == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
        screen.type("addressField", QStringLiteral("127.0.0.1"));
        for (int attempt = 1; attempt <= 5; ++attempt) {
            QCOMPARE(screen.pairBy(wrong), QStringLiteral("That PIN was not accepted."));
            QCOMPARE(screen.text("pinField"), QString());
            QCOMPARE(screen.text("addressField"), QStringLiteral("127.0.0.1"));
            QCOMPARE(screen.player.control.currentPin().isEmpty(), attempt == 5);
        }
        QVERIFY(!screen.pairedWithThePlayer());
        QVERIFY(screen.player.control.devices().isEmpty());
        const QString locked = screen.pairBy(pin);
        QCOMPARE(locked, QStringLiteral("Too many wrong PINs. Press New PIN on the player."));
        QVERIFY(screen.player.control.devices().isEmpty());

        const QString fresh = screen.player.control.newPin();
        QCOMPARE(screen.pairBy(fresh), QStringLiteral("Paired by PIN."));
        QCOMPARE(screen.player.control.devices().size(), 1);
    }
};

// Starts the cases above in a network namespace of their own, with loopback up.
class TestRemotePagePinOutside : public QObject {
    Q_OBJECT
private slots:
    void insideItsOwnNetwork()
    {
        QString why;
        const QStringList command = km::test::isolatedCommand(
            QStringLiteral("sh"),
            {"-c", "ip link set lo up && exec \"$0\" \"$@\"", QCoreApplication::applicationFilePath(),
             "tst_remotepagepin_inside"},
            &why);
        if (command.isEmpty())
            QSKIP(qPrintable(why));
        const km::test::ProcessResult result =
            km::test::runCommand(command, {QString::fromLatin1(kInside) + "=1"}, 120000);
        QVERIFY2(result.exitCode == 0 && !result.crashed, (result.out + result.err).constData());
    }
};

KM_TEST(TestRemotePagePinOutside, "tst_remotepagepin")
KM_TEST(TestRemotePagePin, "tst_remotepagepin_inside")

#include "tst_remotepagepin.moc"
