/*
 * Tests the host that puts a stage's remote control server on a thread of its own, from start
 * through signed commands and device management to stop. The main case writes a device file,
 * starts a real stage and the host on it, then sends signed HTTP requests from the test's own
 * thread and checks the answers. The other two cases cover the refusals to start: no running
 * stage, and no port left. In each case that starts a stage, it has to be running before the host
 * starts.
 */
#include "kmtest.h"

#include "busrig.h"

#include "stage/remote/stagecontrolhost.h"
#include "stage/remote/stagecontrolsetup.h"
#include "stage/remote/stagesigning.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

const QString kSecret = QStringLiteral("HHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHH");

// Writes the paired devices that the host loads at start, so call it first. The records carry no
// counter, which lets the first signed request use 1.
void seed(const QString &folder)
{
    QDir().mkpath(folder);
    QJsonArray devices;
    for (const char *id : {"dev-0001", "dev-0002"})
        devices.append(QJsonObject{{"device_id", id}, {"name", "Phone"}, {"role", "operator"}, {"secret", kSecret}});
    QFile file(folder + "/stage-devices.json");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{"player_id", "plr-0001"}, {"devices", devices}}).toJson());
}

int freePort()
{
    // Port 0 lets the system choose. The probe closes on return, so the port is free but not
    // reserved.
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

// One signed POST /api/cmd over a fresh connection; the whole answer.
QByteArray command(int port, qint64 counter, const QByteArray &body)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!socket.waitForConnected(2000))
        return {};
    const QString sig = km::hmacSha256Hex(kSecret, km::canonicalHttp("POST", "/api/cmd", "dev-0001", counter, body));
    socket.write("POST /api/cmd HTTP/1.1\r\nX-Km-Dev: dev-0001\r\nX-Km-Ctr: " + QByteArray::number(counter)
                 + "\r\nX-Km-Sig: " + sig.toLatin1() + "\r\nContent-Length: " + QByteArray::number(body.size())
                 + "\r\n\r\n" + body);
    QByteArray reply;
    QElapsedTimer timer;
    timer.start();
    // These waits block the thread without running its event loop, so an answer can only come from
    // a server on another thread. The first closing brace ends the read, and after five seconds
    // whatever has arrived is returned, perhaps nothing.
    while (!reply.contains("}") && timer.elapsed() < 5000) {
        socket.waitForReadyRead(100);
        reply += socket.readAll();
    }
    return reply;
}

} // namespace

class TestStageControlHost : public QObject {
    Q_OBJECT

private slots:
    void withoutABusNothingStarts()
    {
        km::StageControlHost host;
        km::StageHost stage; // never started: no bus
        QVERIFY(!host.start(km::StageControlSetup(), &stage));
        QVERIFY(!host.start(km::StageControlSetup(), nullptr));
        QCOMPARE(host.lastError(),
                 QStringLiteral("there is no Stage App in this show, so there is nothing for a remote to drive"));
        QVERIFY(!host.isRunning());
        QCOMPARE(host.port(), 0);
        QCOMPARE(host.revokeAllDevices(), 0);
        QVERIFY(!host.renameDevice("dev-0001", "X"));
        QVERIFY(host.devices().isEmpty());
        host.stop();
    }

    // The real bus on its thread answers a phone's command through the server's thread.
    void commandsReachTheBusAndDevicesAreManaged()
    {
        QTemporaryDir dir;
        const km::Show show = km::test::busShow();
        km::StageHost stage;
        QVERIFY(stage.start(km::test::busSetup(dir.filePath("bus")), &show));
        seed(dir.filePath("remote"));
        km::StageControlSetup setup;
        setup.stateFolder = dir.filePath("remote");
        setup.port = freePort();
        // Declared after the stage, so that an early return from a failed check destroys the host
        // before the stage it uses.
        km::StageControlHost host;
        QVERIFY(host.start(setup, &stage));
        QVERIFY(host.start(setup, &stage)); // a second start replaces the first
        // Holds only if the first server let go of the port before the second one listened.
        QCOMPARE(host.port(), setup.port);
        QVERIFY(host.lastError().isEmpty());

        QByteArray reply = command(host.port(), 1, "{\"v\":1,\"cmd\":\"page\",\"page\":\"vote\",\"id\":\"h1\"}");
        QVERIFY2(reply.startsWith("HTTP/1.1 200"), reply.constData());
        QVERIFY(reply.contains("\"id\":\"h1\""));
        reply = command(host.port(), 2, "{\"v\":1,\"cmd\":\"page\",\"page\":\"nowhere\",\"id\":\"h2\"}");
        QVERIFY2(reply.startsWith("HTTP/1.1 400") && reply.contains("err.no_page"), reply.constData());

        QCOMPARE(host.devices().size(), 2);
        // The refused page command used up its counter too: 1 was answered with 200, 2 with 400,
        // and 2 is kept.
        QCOMPARE(host.devices().first().counter, 2);
        QVERIFY(host.renameDevice("dev-0001", "  Front   of house "));
        // Outer spaces are dropped and the inner run of three becomes one.
        QCOMPARE(host.devices().first().name, QStringLiteral("Front of house"));
        QVERIFY(!host.revokeDevice("dev-9999"));
        QVERIFY(host.revokeDevice("dev-0002"));
        // Two devices were seeded and dev-0002 is already revoked, so one is left to count.
        QCOMPARE(host.revokeAllDevices(), 1);
        host.stop();
        host.stop();
        QVERIFY(!host.isRunning());
        QCOMPARE(host.port(), 0);
        stage.stop();
    }

    void allPortsTakenLeavesNothingRunning()
    {
        const int base = freePort();
        std::vector<std::unique_ptr<QTcpServer>> taken;
        // Holds base to base + 9, every port the host would try. The vector keeps the listeners
        // open until the test ends.
        for (int n = 0; n < 10; ++n) {
            taken.push_back(std::make_unique<QTcpServer>());
            if (!taken.back()->listen(QHostAddress::Any, quint16(base + n)))
                QSKIP("the ports above a free one are not free here");
        }
        QTemporaryDir dir;
        const km::Show show = km::test::busShow();
        km::StageHost stage;
        QVERIFY(stage.start(km::test::busSetup(dir.filePath("bus")), &show));
        km::StageControlSetup setup;
        setup.port = base;
        km::StageControlHost host;
        QVERIFY(!host.start(setup, &stage));
        QVERIFY(host.lastError().startsWith(QStringLiteral("ports %1 to %2 are all taken").arg(base).arg(base + 9)));
        QVERIFY(!host.isRunning());
        stage.stop();
    }
};

KM_TEST(TestStageControlHost, "tst_stagecontrolhost")
#include "tst_stagecontrolhost.moc"
