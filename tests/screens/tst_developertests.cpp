// The screens' developer tests as start-up connects them: the Art-Net wire test with tonight's
// line and address as they were, and the wall test placed by the screens the machine has.

#include "kmtest.h"

#include "../dmx/loopbacknet.h"
#include "../video/walltest.h"
#include "capture.h"

#include "app/screensstart.h"
#include "dmx/wiretest.h"
#include "ui/stagecontroller.h"
#include "video/walltest.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <memory>

using namespace km::ui;

namespace {

// Gives the first argument of each recorded emission, in the order they came; an empty spy gives
// an empty list. The signal watched must carry at least one argument, or at(0) is out of range.
QStringList saidWords(const QSignalSpy &spy)
{
    QStringList words;
    for (const QList<QVariant> &call : spy)
        words.append(call.at(0).toString());
    return words;
}

// Matches on the beginning only, so a caller can check a line whose ending varies from run to run.
// An empty list gives false.
bool anyStartsWith(const QStringList &lines, const QString &prefix)
{
    for (const QString &line : lines) {
        if (line.startsWith(prefix))
            return true;
    }
    return false;
}

} // namespace

class TestDeveloperTests : public QObject {
    Q_OBJECT

    bool m_ownNetwork = false;
    QString m_why;

private slots:
    void initTestCase()
    {
        // The result is kept instead of failing here, so that only the test that sends Art-Net is
        // skipped and the wall tests still run.
        m_ownNetwork = km::test::enterOwnNetwork(&m_why);
        QStandardPaths::setTestModeEnabled(true);
    }

    void nothingWithoutScreens()
    {
        km::WireTest wire;
        km::WallTest wall;
        km::connectDeveloperTests(nullptr, &wire, &wall, VenueSetup(), {}); // and nothing breaks
        QVERIFY(!wire.isRunning());
    }

    // The wire test sends where tonight's setup said when the screens came up, whatever the
    // screens changed since.
    void wireTestKeepsTheSetupItWasGiven()
    {
        if (!m_ownNetwork)
            QSKIP(qPrintable("the wire test sends Art-Net: no network of our own: " + m_why));
        QUdpSocket node;
        // Bound before the button is pressed, because a datagram sent to a port nobody listens on
        // is lost. 6454 is the standard Art-Net port.
        QVERIFY(node.bind(QHostAddress(QStringLiteral("127.0.0.1")), 6454));
        StageController controller{StageWiring(), VenueSetup()};
        km::WireTest wire;
        km::WallTest wall;
        VenueSetup setup;
        setup.lightsLine = 0;
        setup.artnetAddress = QStringLiteral("127.0.0.1");
        km::connectDeveloperTests(&controller, &wire, &wall, setup, {});
        setup.lightsLine = 5;
        setup.artnetAddress = QStringLiteral("127.0.0.3");

        // The capture and the spy both have to be in place before the press, or the first line
        // would be missed.
        km::test::StreamCapture out(stdout);
        QSignalSpy said(&controller, &StageController::said);
        controller.wireTestArtNet();
        QVERIFY(QTest::qWaitFor([&] { return node.hasPendingDatagrams(); }, 30000));
        QVERIFY(node.receiveDatagram().data().startsWith("Art-Net"));
        // The first datagram can arrive before the closing report, so the lines are collected only
        // once that report is in.
        QVERIFY(QTest::qWaitFor([&] { return anyStartsWith(saidWords(said), "wire test sent:"); }, 30000));
        const QStringList printed = out.takeLines();
        const QStringList words = saidWords(said);
        QVERIFY(words.contains(QStringLiteral("wire test: button pressed")));
        QVERIFY(!anyStartsWith(words, QStringLiteral("wire test: nothing to send on")));
        for (const QString &line : words)
            QVERIFY2(printed.contains(line), qPrintable(line)); // every line also on standard output
        QVERIFY(controller.activity().isEmpty()); // reported, not kept
    }

    // The last screen in the list is taken when there is more than one and the show's wall is
    // down: A, B, C gives fullscreen on C. One screen, or a wall already up, gives a window.
    void wallTestPlace_data()
    {
        QTest::addColumn<bool>("wallUp");
        QTest::addColumn<QStringList>("screens");
        QTest::addColumn<QString>("where");
        QTest::newRow("one screen") << false << QStringList{"DP-1"} << "in a window on this screen";
        QTest::newRow("two screens, the show's wall up") << true << QStringList{"DP-1", "HDMI-2"}
                                                         << "in a window on this screen";
        QTest::newRow("two screens, no wall") << false << QStringList{"DP-1", "HDMI-2"} << "fullscreen on HDMI-2";
        QTest::newRow("three screens, no wall") << false << QStringList{"A", "B", "C"} << "fullscreen on C";
    }

    void wallTestPlace()
    {
        QFETCH(bool, wallUp);
        QFETCH(QStringList, screens);
        QFETCH(QString, where);
        KM_SKIP_UNLESS_GUI();
        StageController controller{StageWiring(), VenueSetup()};
        km::WireTest wire;
        km::WallTest wall;
        km::connectDeveloperTests(&controller, &wire, &wall, VenueSetup(), [wallUp] { return wallUp; },
                                  [screens] { return screens; });
        km::test::StreamCapture out(stdout);
        QSignalSpy said(&controller, &StageController::said);
        QSignalSpy running(&controller, &StageController::wallTestRunningChanged);
        controller.wireTestWall();
        const QString up = QStringLiteral("wall test: up %1").arg(where);
        // Checked without waiting, so the wall test has to come up and report within the press
        // itself.
        QVERIFY2(anyStartsWith(saidWords(said), up), qPrintable(saidWords(said).join('\n')));
        QVERIFY(controller.wallTestRunning());
        QCOMPARE(running.count(), 1);
        QVERIFY(anyStartsWith(out.takeLines(), up));

        controller.stopWallTest();
        // Stopping may finish later, so it is waited for, unlike the start.
        QVERIFY(QTest::qWaitFor([&] { return !controller.wallTestRunning(); }, 30000));
        // One change for up and one for down; a third would mean the state flickered.
        QCOMPARE(running.count(), 2);
        QVERIFY(anyStartsWith(saidWords(said), QStringLiteral("wall test: stopped after")));
    }
};

KM_TEST(TestDeveloperTests, "tst_developertests")

#include "tst_developertests.moc"
