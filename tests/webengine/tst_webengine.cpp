// kelmarra-web against the player's side of its channel, played here by hand: hello, then
// "ready" with the manifest's pages; the page's colours in the frame memory as BGRA; valid
// dirty rectangles; a frame count that moves on a still page; the page's own request; "quit".

#include "kmtest.h"
#include "testfiles.h"

#include "webengine/pageconsole.h"

#include "platform/engineframing.h"
#include "platform/framememory.h"
#include "platform/webframeheader.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// The frame memory and the engine's command line both take this size, so they have to agree; the
// page test samples the middle pixel, x 160 and y 90.
constexpr int kWidth = 320;
constexpr int kHeight = 180;

// Process id plus a random number written as eight hex digits, zero-padded: process 812 drawing
// 0x1f3 gives "kelmarra-web-test-812-000001f3". start() calls it twice, so the frame memory and
// the socket get separate names, and test programs running side by side do not collide.
QString freshName()
{
    return QStringLiteral("kelmarra-web-test-%1-%2")
        .arg(QCoreApplication::applicationPid())
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

// The player's side: the frame memory, the channel and the engine process.
class PlayerSide {
public:
    // Declared first and so destroyed last: the folder holding the engine's log and data outlives
    // the process object and the server.
    QTemporaryDir session;
    km::FrameMemory memory;
    QLocalServer server;
    // Null until the engine has connected. The socket belongs to the server, so it is not deleted
    // here.
    QLocalSocket *engine = nullptr;
    QProcess process;
    km::EngineFrameReader reader;
    QList<QJsonObject> received;

    // Returns an empty string on success, otherwise the reason. The memory and the listening
    // socket come before the process because the engine is given their names as arguments. Success
    // means only that the process has started; the connection arrives later through the event
    // loop, so the caller still has to wait for it.
    QString start()
    {
        const QString name = freshName();
        QString error;
        if (!memory.make(name, kWidth, kHeight, &error))
            return error;
        // Has to precede listen(), which creates the socket with these access rights.
        server.setSocketOptions(QLocalServer::UserAccessOption);
        if (!server.listen(freshName()))
            return server.errorString();
        QObject::connect(&server, &QLocalServer::newConnection, &server, [this] {
            engine = server.nextPendingConnection();
            QObject::connect(engine, &QLocalSocket::readyRead, engine, [this] {
                reader.append(engine->readAll());
                QByteArray payload;
                // One read may bring several messages, or only part of one, so the loop takes
                // whatever is complete and leaves on any other step. A payload that is not a JSON
                // object is stored as an empty object.
                while (reader.next(&payload) == km::EngineFrameReader::Step::Message)
                    received.append(QJsonDocument::fromJson(payload).object());
            });
        });
        const QString program = km::test::binaryDir() + QStringLiteral("/bin/engine/kelmarra-web");
        process.setProgram(program);
        process.setArguments({QStringLiteral("--pipe"), server.serverName(), QStringLiteral("--shm"), name,
                              QStringLiteral("--width"), QString::number(kWidth), QStringLiteral("--height"),
                              QString::number(kHeight), QStringLiteral("--scale"), QStringLiteral("1.000"),
                              QStringLiteral("--root"), km::test::dataPath(QStringLiteral("shows/stage-app/assets/quiz")),
                              QStringLiteral("--session-root"), session.filePath(QStringLiteral("root")),
                              QStringLiteral("--app-id"), QStringLiteral("quiz"), QStringLiteral("--api-version"),
                              QStringLiteral("1"), QStringLiteral("--user-data-dir"), session.filePath(QStringLiteral("data")),
                              QStringLiteral("--mute"), QStringLiteral("--proto"), QStringLiteral("1")});
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // This platform plugin needs an X server, hence the skip in the page test when DISPLAY is
        // empty.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        process.setProcessEnvironment(environment);
        process.setStandardErrorFile(session.filePath(QStringLiteral("engine.log")));
        process.start();
        return process.waitForStarted(5000) ? QString() : process.errorString();
    }
    ~PlayerSide()
    {
        // Reached with the engine still running whenever a check returns early. It is killed and
        // waited for before the frame memory it draws into is released.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(3000);
        }
        memory.release();
    }
    // Call only once the engine has connected: the pointer is used unchecked.
    void send(const QJsonObject &message)
    {
        engine->write(km::engineframe::frame(QJsonDocument(message).toJson(QJsonDocument::Compact)));
        // Pushes the bytes out now, since the caller may next block in waitForFinished(), which
        // does not run this thread's event loop.
        engine->flush();
    }
    // Messages are never removed from the list, so this keeps returning the earliest of its kind,
    // however many follow. An empty object means none has come yet, which is what the waits test
    // for.
    QJsonObject first(const QString &kind) const
    {
        for (const QJsonObject &m : received)
            if (m.value(QLatin1String("t")).toString() == kind)
                return m;
        return {};
    }
    // The front frame's pixel at x, y as B, G, R, A, or empty when there is no picture.
    QByteArray pixel(int x, int y) const
    {
        const km::WebFrameHeader &header = *memory.header();
        const std::uint64_t sequence = km::webframe::loadSequence(header);
        // Zero, an odd sequence or an index other than 0 or 1 counts as no picture. The callers
        // poll, so they simply look again.
        if (sequence == 0 || (sequence & 1) || header.frontIndex > 1)
            return {};
        // Rows are stride bytes apart, which need not be width times 4. With a stride of 1280, the
        // pixel at 160, 90 lies 90 * 1280 + 160 * 4 = 115840 bytes into the frame. x and y are not
        // checked against the frame's size.
        const unsigned char *p = memory.data() + header.frameOffset[header.frontIndex]
            + std::size_t(y) * header.stride + std::size_t(x) * 4;
        return QByteArray(reinterpret_cast<const char *>(p), 4);
    }
    QString log() const
    {
        QFile file(session.filePath(QStringLiteral("engine.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }
};

// Each colour may be off by 3, but alpha must be exactly 255. Against 0, 200, 255 the bytes 2,
// 198, 255, 255 pass and 4, 200, 255, 255 do not. An empty pixel is never near, so a wait goes on
// until there is a picture.
bool near(const QByteArray &bgra, int b, int g, int r)
{
    if (bgra.size() != 4)
        return false;
    // Through unsigned char, because a plain char may be signed and would turn 255 into -1.
    auto c = [&](int i) { return int(static_cast<unsigned char>(bgra.at(i))); };
    return qAbs(c(0) - b) <= 3 && qAbs(c(1) - g) <= 3 && qAbs(c(2) - r) <= 3 && c(3) == 255;
}

QJsonObject page(const QString &name) { return {{"t", "page"}, {"page", name}, {"args", QJsonObject {}}}; }

} // namespace

class WebEngineTest : public QObject {
    Q_OBJECT
private slots:
    // The page's own text and file name are show data: a "%1" in them stays as written.
    void consoleLinesAsWritten_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("logged");
        QTest::newRow("place markers in the text") << "a%2Fb %1 %L1" << 14 << "file:///show/app/probe.js"
                                                   << "page: a%2Fb %1 %L1 (probe.js:14)";
        // The file name is percent-decoded once, "%25" becoming "%", which leaves "%3" looking
        // like a place marker that must survive.
        QTest::newRow("a marker in the file name") << "x" << 3 << "file:///show/app/probe%253.js"
                                                   << "page: x (probe%3.js:3)";
        QTest::newRow("markers in both") << "%3 %2 %1" << 7 << "file:///a/%25L1.js" << "page: %3 %2 %1 (%L1.js:7)";
        QTest::newRow("inline script") << "hello" << 0 << "" << "page: hello (:0)";
        QTest::newRow("percent signs and text beyond ASCII") << QStringLiteral("100%% f\u00fcr %99") << 2
                                                             << "file:///a/b/c.js" << QStringLiteral("page: 100%% f\u00fcr %99 (c.js:2)");
    }
    void consoleLinesAsWritten()
    {
        QFETCH(QString, message);
        QFETCH(int, line);
        QFETCH(QString, source);
        QFETCH(QString, logged);
        QCOMPARE(km::web::pageConsoleLine(message, line, source), logged);
    }

    void rendersThePageIntoTheFrameMemory()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("no X display: run under xvfb-run");
        PlayerSide player;
        const QString problem = player.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // The wait runs the event loop, and only there can the handler set up in start() fill in
        // the pointer.
        QTRY_VERIFY_WITH_TIMEOUT(player.engine != nullptr, 30000);
        player.send({{"proto", 1}, {"player_version", "1.4.0"}, {"app_id", "quiz"}, {"api_version", 1},
                     {"root", "x"}, {"app_name", "Quiz"}, {"app_version", "1.0"}, {"settings", QJsonObject {}},
                     {"t", "hello"}});

        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT(!player.first(QStringLiteral("ready")).isEmpty(), 30000);
        QVERIFY2(clock.elapsed() < 30000, qPrintable(player.log()));
        // The engine's own "hello" has to be its very first message, ahead of "ready". The list
        // cannot be empty here, as "ready" has been found in it.
        const QJsonObject hello = player.received.first();
        QCOMPARE(hello.value(QLatin1String("t")).toString(), QStringLiteral("hello"));
        QCOMPARE(hello.value(QLatin1String("proto")).toInt(), 1);
        const QJsonObject ready = player.first(QStringLiteral("ready"));
        QCOMPARE(ready.value(QLatin1String("pages")).toArray(), (QJsonArray {"intro", "vote"}));
        QCOMPARE(ready.value(QLatin1String("api_version")).toInt(), 1);

        // The start page, red; then a state level, green; then "vote", blue, with its request.
        player.send(page(QStringLiteral("intro")));
        QTRY_VERIFY2_WITH_TIMEOUT(near(player.pixel(kWidth / 2, kHeight / 2), 0, 0, 255), qPrintable(player.log()), 30000);
        // Only the green part changes, from 0 to 200, while red stays at 255: the state reached
        // the page already showing.
        player.send({{"t", "state"}, {"rev", 3}, {"state", QJsonObject {{"level", 200}}}});
        QTRY_VERIFY_WITH_TIMEOUT(near(player.pixel(kWidth / 2, kHeight / 2), 0, 200, 255), 30000);

        // Dirty rectangles of every picture seen are valid; the frame count moves on a still page,
        // about once a second: watched for ten seconds and until it has moved three times, which
        // a count that stops for good never does. How long it stands still at most is a busy
        // machine's to say, a figure.
        const km::WebFrameHeader &header = *player.memory.header();
        quint64 lastCount = km::webframe::loadFrameCount(header);
        QElapsedTimer still;
        still.start();
        QElapsedTimer sinceMove;
        sinceMove.start();
        int moves = 0;
        qint64 longestStill = 0;
        // Three moves within 3 s still leave the full ten seconds of watching; two moves by then
        // extend it, up to the upper limit that ends the loop for a stopped count.
        while ((still.elapsed() < 10000 || moves < 3) && still.elapsed() < 10000 + 2 * km::test::kTryPatienceMs) {
            QTest::qWait(100);
            const quint64 count = km::webframe::loadFrameCount(header);
            // Taken before the restart below, so the stretch that ends with this move is counted
            // too. Polling every 100 ms sets the precision, and several steps between two polls
            // count as one move.
            longestStill = std::max(longestStill, sinceMove.elapsed());
            if (count != lastCount) {
                lastCount = count;
                ++moves;
                sinceMove.restart();
            }
            // Read once into a local, so that the range test and the comparison use the same
            // number even if the engine draws meanwhile. Getting n back means that no rectangle
            // was turned down.
            const std::uint32_t n = header.dirtyCount;
            if (n >= 1 && n <= km::webframe::maxDirty)
                QCOMPARE(km::webframe::validDirtyCount(n, header.dirty, header.width, header.height), n);
        }
        km::test::figure("longest stand-still of the frame count on a still page", double(longestStill), "ms",
                         "about 1000 ms, at most 4500 ms", longestStill <= 4500);
        QVERIFY2(moves >= 3, qPrintable(QStringLiteral("the frame count moved %1 times in %2 ms").arg(moves).arg(still.elapsed())));

        player.send(page(QStringLiteral("vote")));
        // Blue comes from the new page; the green of 200 is the level sent earlier, which is not
        // sent again, so the state has to carry over to the next page.
        QTRY_VERIFY_WITH_TIMEOUT(near(player.pixel(kWidth / 2, kHeight / 2), 255, 200, 0), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!player.first(QStringLiteral("bus")).isEmpty(), 30000);
        // The whole object is compared, so an extra key fails as well. As first() gives the
        // earliest "bus" message, this also requires that "intro" sent no different one before.
        QCOMPARE(player.first(QStringLiteral("bus")).value(QLatin1String("message")).toObject(),
                 (QJsonObject {{"cmd", "score.add"}, {"team", "red"}, {"delta", 1}}));

        player.send({{"t", "quit"}});
        // If the engine does not end in time the test returns here, and the destructor kills it.
        QVERIFY(player.process.waitForFinished(km::test::kTryPatienceMs));
        QCOMPARE(player.process.exitCode(), 0);
    }
};

KM_TEST(WebEngineTest, "tst_webengine")
#include "tst_webengine.moc"
