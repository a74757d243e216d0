// Two players on one loopback: this test process drives a real kelmarra-player (B) through the
// directory, inside a network namespace of its own that B shares.

#include "kmtest.h"

#include "../dmx/loopbacknet.h"
#include "playerprocess.h"
#include "testfiles.h"
#include "ui/stageremotedirectory.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace km::ui;
using km::test::PlayerB;

namespace {

// B listens on this one fixed port. The last lookup aims at 18781 + 40 = 18821, a port B was never
// given, to get the no-answer case.
constexpr int kPortB = 18781;

// Keeps the low twelve mode bits, so setuid, setgid and sticky count along with rwx. A failed stat
// gives -1, which equals no real mode, so a missing file fails a comparison with 0600.
int modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

} // namespace

// One long scenario whose steps build on each other: the first pairing spends the offer and fills
// the store, and the later refusals must leave that single entry alone.
class TestStageRemotePlayers : public QObject {
    Q_OBJECT

    bool m_ownNetwork = false;
    QString m_why;

private slots:
    void initTestCase()
    {
        // A failure here is only remembered, with its reason in m_why; the test slot turns it into
        // a skip.
        m_ownNetwork = km::test::enterOwnNetwork(&m_why);
    }

    void pairsWithARealPlayer()
    {
        if (!m_ownNetwork)
            QSKIP(qPrintable("no network of our own for two players: " + m_why));
        if (QStandardPaths::findExecutable("zbarimg").isEmpty())
            QSKIP("zbarimg is not installed");
        // Declared before b, so it is destroyed after b and B's home and state directories outlive
        // the object that runs it.
        QTemporaryDir dir;
        const QString qrPath = dir.filePath("b.png");
        PlayerB b(dir.filePath("home-b"),
                  {km::test::dataPath("shows/stage-app"), "--output", "null", "--stage-state", dir.filePath("state-b"),
                   "--stage-remote-port", QString::number(kPortB), "--stage-pair", "operator", "--stage-pair-qr",
                   qrPath});
        QVERIFY2(!b.waitLine("stage pair: QR written to").isEmpty(), qPrintable(b.lines.join('\n')));
        const QStringList printed = b.linesStarting("stage pair: http://");
        QVERIFY(!printed.isEmpty());

        // The picture holds one of the printed links.
        QProcess zbar;
        zbar.start("zbarimg", {"--raw", "-q", qrPath});
        QVERIFY(zbar.waitForFinished(20000));
        // zbarimg ends its output with a newline, which would spoil the exact match below.
        const QString scanned = QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
        // B's console lines keep their prefix, so it is put back on the scanned link to compare
        // whole lines.
        QVERIFY2(printed.contains("stage pair: " + scanned), qPrintable(scanned));

        const QString host = QSysInfo::machineHostName();
        // The name expected in the messages below: the host name, or Kelmarra when the machine has
        // none.
        const QString nameB = host.isEmpty() ? QStringLiteral("Kelmarra") : host;
        StageRemoteDirectory directory;
        directory.openStore(dir.filePath("config-a"));
        QSignalSpy said(&directory, &StageRemoteDirectory::said);
        // Pasted from B's console line, with what a copy picks up around it.
        directory.pairWithUrl(" " + printed.first().mid(12) + "\n", QStringLiteral("Desk A"));
        // The wait runs the event loop so the reply can arrive. Each later step clears the spy
        // first; otherwise an old message would end its wait at once.
        QVERIFY(QTest::qWaitFor([&] { return !said.isEmpty(); }, 10000));
        QCOMPARE(said.last().at(0).toString(), QStringLiteral("Paired with %1.").arg(nameB));
        QVERIFY(!b.waitLine("stage remote: paired Desk A as operator").isEmpty());

        const QString file = dir.filePath("config-a/stage-remotes.json");
        QCOMPARE(modeOf(file), 0600);
        QFile text(file);
        QVERIFY(text.open(QIODevice::ReadOnly));
        // Unreadable JSON ends up as an empty array here, which the size check then catches.
        const QJsonArray players = QJsonDocument::fromJson(text.readAll()).object().value("players").toArray();
        QCOMPARE(players.size(), 1);
        const QJsonObject player = players.first().toObject();
        QVERIFY(player.value("device_id").toString().startsWith("dev-"));
        QCOMPARE(player.value("secret").toString().size(), 43);
        // The default of -1 tells a missing counter from a stored zero.
        QCOMPARE(player.value("counter").toInteger(-1), qint64(0));
        QCOMPARE(player.value("port").toInt(), kPortB);
        QCOMPARE(player.value("role").toString(), QStringLiteral("operator"));
        QVERIFY(player.value("player_id").toString().startsWith("plr-"));

        // The scanned link carries the same one-use offer: B refuses it now.
        said.clear();
        directory.pairWithUrl(scanned, QString());
        QVERIFY(QTest::qWaitFor([&] { return !said.isEmpty(); }, 10000));
        QCOMPARE(said.last().at(0).toString(), QStringLiteral("That pairing code has expired. Show the QR again."));
        // The refused offer must neither add a second entry nor drop the first.
        QCOMPARE(directory.pairedPlayers().size(), 1);

        said.clear();
        directory.lookUp(QStringLiteral("127.0.0.1"), kPortB);
        QVERIFY(QTest::qWaitFor([&] { return !said.isEmpty(); }, 10000));
        QCOMPARE(said.last().at(0).toString(), QStringLiteral("%1 is there, playing stage-app.").arg(nameB));

        // B's PIN is only on its screens; a wrong one runs the whole exchange and is refused.
        said.clear();
        directory.pairWithPin(QStringLiteral("127.0.0.1"), kPortB, QStringLiteral("00000x"), QString(), QString());
        QVERIFY(QTest::qWaitFor([&] { return !said.isEmpty(); }, 10000));
        QCOMPARE(said.last().at(0).toString(), QStringLiteral("That PIN was not accepted."));
        QCOMPARE(directory.pairedPlayers().size(), 1);

        said.clear();
        directory.lookUp(QStringLiteral("127.0.0.1"), kPortB + 40);
        QVERIFY(QTest::qWaitFor([&] { return !said.isEmpty(); }, 10000));
        QCOMPARE(said.last().at(0).toString(), QStringLiteral("Nothing answered at 127.0.0.1."));
    }
};

KM_TEST(TestStageRemotePlayers, "tst_stageremoteplayers")

#include "tst_stageremoteplayers.moc"
