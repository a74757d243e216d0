/*
 * Checks how StageActivityLog prints, serialises and bounds its entries. Each case fills a fresh
 * log through add() and reads it back through line(), the JSON functions or recent(). Control
 * characters from outside show the division of work: an entry stores them raw, the printed line
 * replaces them and the JSON escapes them. The log holds 500 entries and drops the oldest first.
 */
#include "kmtest.h"

#include "stage/stageactivitylog.h"
#include "stage/stagejson.h"

#include <QTest>

#include <cstdio>
#include <ctime>

using km::StageActivityLog;

namespace {

constexpr qint64 Ts = 1'700'000'123'456;

// The time column worked out with the C library, not with Qt.
QString localClock(qint64 ms)
{
    // localtime_r converts in the machine's own zone, so the expected hour follows wherever the
    // test runs and no fixed clock text is needed.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    // HH:MM:SS.mmm is 12 characters and a null, so 16 bytes hold it.
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(ms % 1000));
    return QString::fromLatin1(text);
}

QStringList texts(const QList<km::StageActivityEntry> &entries)
{
    QStringList out;
    for (const km::StageActivityEntry &entry : entries)
        out << entry.text;
    return out;
}

QStringList numbered(int first, int last)
{
    QStringList out;
    for (int i = first; i <= last; ++i)
        out << QStringLiteral("entry %1").arg(i);
    return out;
}

} // namespace

class TestStageActivityLog : public QObject {
    Q_OBJECT

private slots:
    void line_data();
    void line();
    void strangersTextKeptInJson();
    void ring_data();
    void ring();
};

// The label, source and device joined by a slash, is padded to 22 columns but not cut. "stdin"
// gets 17 blanks; a label of 22 or 30 gets none, so the text follows it directly. A verdict comes
// after two more blanks, and an empty one adds nothing. Each control character becomes one U+FFFD,
// so the label keeps its length and the columns still line up.
void TestStageActivityLog::line_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("afterTime"); // the line after the time and its two blanks

    QTest::newRow("accepted command")
        << 5 << "" << "page intro" << "ok" << "stdin                 page intro  ok";
    QTest::newRow("refused command from a device")
        << 2 << "Anna's phone" << "control lights 1" << "err.rate"
        << "lan/Anna's phone      control lights 1  err.rate";
    QTest::newRow("no verdict, no trailing blanks")
        << 10 << "" << "show opened" << "" << "player                show opened";
    QTest::newRow("label of exactly 22")
        << 3 << "127.0.0.1:90001234" << "control go 1" << "ok" << "osc/127.0.0.1:90001234control go 1  ok";
    QTest::newRow("label of 30 printed whole")
        << 3 << "192.168.100.200:65000/left" << "ping" << "" << "osc/192.168.100.200:65000/leftping";
    QTest::newRow("source outside the table")
        << 42 << "" << "note" << "" << "player                note";
    QTest::newRow("escape sequences from a device name and a text")
        << 3 << QStringLiteral("\x1b]0;pwned\x07") << QStringLiteral("page \x1b[2Jintro") << "err.no_page"
        << QStringLiteral("osc/\uFFFD]0;pwned\uFFFD        page \uFFFD[2Jintro  err.no_page");
    QTest::newRow("line breaks, tab, DEL and a C1 CSI")
        << 2 << QStringLiteral("a\tb") << QStringLiteral("x\r\ny\x7f\u009b2J") << "ok"
        << QStringLiteral("lan/a\uFFFDb               x\uFFFD\uFFFDy\uFFFD\uFFFD2J  ok");
}

void TestStageActivityLog::line()
{
    QFETCH(int, source);
    QFETCH(QString, device);
    QFETCH(QString, text);
    QFETCH(QString, verdict);
    QFETCH(QString, afterTime);

    StageActivityLog log;
    log.add(Ts, QStringLiteral("info"), source, device, text, verdict);
    QCOMPARE(StageActivityLog::line(log.entries.back()), localClock(Ts) + QStringLiteral("  ") + afterTime);
    // The entry itself keeps what it was given.
    QCOMPARE(log.entries.back().text, text);
}

// The two JSON forms treat the sender differently: an entry carries "osc/" and the device in one
// source member, while the live log event keeps source and device apart.
void TestStageActivityLog::strangersTextKeptInJson()
{
    const QString device = QStringLiteral("\x1b]0;pwned\x07");
    const QString text = QStringLiteral("control \x1b[2Jgo 1");
    StageActivityLog log;
    log.add(Ts, QStringLiteral("warn"), 3, device, text, QStringLiteral("err.rate"));
    log.add(Ts + 1, QStringLiteral("info"), 5, QString(), QStringLiteral("hello"), QString());

    const km::StageActivityEntry &entry = log.entries.front();
    QCOMPARE(entry.source, QStringLiteral("osc/") + device);
    QCOMPARE(entry.text, text);
    QCOMPARE(km::activityEntryJson(entry).toCompactJson(),
             QByteArray(R"({"ts":1700000123456,"level":"warn","source":"osc/\u001b]0;pwned\u0007",)"
                        R"("text":"control \u001b[2Jgo 1","verdict":"err.rate"})"));
    // No verdict, no member.
    QCOMPARE(km::activityEntryJson(log.entries.back()).toCompactJson(),
             QByteArray(R"({"ts":1700000123457,"level":"info","source":"stdin","text":"hello"})"));

    const km::StageJson event = km::activityLogEvent(Ts, QStringLiteral("warn"), 3, device, text);
    QCOMPARE(event.toCompactJson(),
             QByteArray(R"({"v":1,"t":"evt","evt":"log","ts":1700000123456,"text":"control \u001b[2Jgo 1",)"
                        R"("level":"warn","source":"osc","device":"\u001b]0;pwned\u0007"})"));
}

// After 501 adds into 500 places, entry 1 is gone. recent(20) then starts at 501 - 20 + 1 = 482
// and runs oldest first. Zero or a negative n gives an empty list, and an n above the number held
// gives all that is there.
void TestStageActivityLog::ring_data()
{
    QTest::addColumn<int>("adds");
    QTest::addColumn<int>("n");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("501 adds, recent 20") << 501 << 20 << numbered(482, 501);
    QTest::newRow("501 adds, recent 0") << 501 << 0 << QStringList();
    QTest::newRow("501 adds, recent -1") << 501 << -1 << QStringList();
    QTest::newRow("501 adds, recent 1000: the 500 kept") << 501 << 1000 << numbered(2, 501);
    QTest::newRow("3 adds, recent 50") << 3 << 50 << numbered(1, 3);
}

void TestStageActivityLog::ring()
{
    QFETCH(int, adds);
    QFETCH(int, n);
    QFETCH(QStringList, expected);

    StageActivityLog log;
    for (int i = 1; i <= adds; ++i)
        log.add(Ts + i, QStringLiteral("info"), 5, QString(), QStringLiteral("entry %1").arg(i), QStringLiteral("ok"));
    QCOMPARE(int(log.entries.size()), qMin(adds, 500));
    QCOMPARE(texts(log.recent(n)), expected);
}

KM_TEST(TestStageActivityLog, "tst_stageactivitylog")
#include "tst_stageactivitylog.moc"
