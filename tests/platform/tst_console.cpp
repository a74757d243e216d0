/*
 * Tests two console helpers: one makes text fit to print on a terminal by replacing control
 * characters, the other tells whether anyone can still read standard output. The second looks at
 * the process's real descriptor 1, so its test puts a pipe, socket or file there for the length of
 * one call and then restores the original.
 */
#include "kmtest.h"

#include "platform/console.h"

#include <QTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

class TestConsole : public QObject {
    Q_OBJECT

private slots:
    void safeText_data();
    void safeText();
    void standardOutputClosed_data();
    void standardOutputClosed();
};

void TestConsole::safeText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("shown");
    const QByteArray r = "\xEF\xBF\xBD"; // U+FFFD in UTF-8
    QTest::newRow("plain") << QStringLiteral("Harbour Lights") << QByteArray("Harbour Lights");
    QTest::newRow("letters beyond ASCII stay") << QStringLiteral("Caf\u00E9 \u00A0\u00FF \u2013")
                                               << QByteArray("Caf\xC3\xA9 \xC2\xA0\xC3\xBF \xE2\x80\x93");
    // Only the control characters are replaced, one for one. The rest of the sequence stays as
    // plain text, which a terminal no longer acts on.
    QTest::newRow("escape sequence") << QStringLiteral("\x1B[2J\x1B]0;owned\x07Title")
                                     << QByteArray(r + "[2J" + r + "]0;owned" + r + "Title");
    QTest::newRow("bell") << QStringLiteral("Ring\x07") << QByteArray("Ring" + r);
    // U+0080 and U+009F are the two ends of the C1 range. U+00A0, the next one up, is kept in the
    // row with letters beyond ASCII.
    QTest::newRow("C1 controls") << QStringLiteral("a\u0080b\u009Bc\u009Dd\u009F")
                                 << QByteArray("a" + r + "b" + r + "c" + r + "d" + r);
    QTest::newRow("delete") << QStringLiteral("x\x7Fy") << QByteArray("x" + r + "y");
    QTest::newRow("CR LF in a title") << QStringLiteral("Last\r\nOrders") << QByteArray("Last" + r + r + "Orders");
    QTest::newRow("tab") << QStringLiteral("a\tb") << QByteArray("a" + r + "b");
    // The length is given because a plain C string would end at the NUL: 4 + 1 + 9 = 14
    // characters.
    QTest::newRow("NUL in the middle") << QString::fromLatin1("Salt\0and Smoke", 14) << QByteArray("Salt" + r + "and Smoke");
}

void TestConsole::safeText()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, shown);
    QCOMPARE(km::safeText(text), shown);
}

namespace {

enum class Reader { Pipe, GonePipe, GoneSocket, File };

} // namespace

void TestConsole::standardOutputClosed_data()
{
    QTest::addColumn<int>("reader");
    QTest::addColumn<bool>("closed");
    QTest::newRow("pipe being read") << int(Reader::Pipe) << false;
    QTest::newRow("pipe nobody reads") << int(Reader::GonePipe) << true;
    QTest::newRow("socket whose peer closed") << int(Reader::GoneSocket) << true;
    QTest::newRow("file") << int(Reader::File) << false;
}

void TestConsole::standardOutputClosed()
{
    QFETCH(int, reader);
    QFETCH(bool, closed);
    int ends[2] = {-1, -1};
    int target = -1;
    switch (Reader(reader)) {
    case Reader::Pipe:
    case Reader::GonePipe:
        QVERIFY(::pipe(ends) == 0);
        target = ends[1];
        break;
    case Reader::GoneSocket:
        QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0);
        target = ends[1];
        break;
    case Reader::File:
        target = ::open("/dev/null", O_WRONLY);
        QVERIFY(target >= 0);
        break;
    }
    // Closing the other end is what makes the stream dead; target itself stays open and valid.
    if (Reader(reader) == Reader::GonePipe || Reader(reader) == Reader::GoneSocket) {
        ::close(ends[0]);
        ends[0] = -1;
    }

    // Swap standard output for the stream under test; nothing may print meanwhile.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    QVERIFY(saved >= 0);
    ::dup2(target, STDOUT_FILENO);
    // The answer is only stored here. Comparing it waits until descriptor 1 is restored, since a
    // failing QCOMPARE prints.
    const bool seen = km::standardOutputClosed();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);

    ::close(target);
    if (ends[0] >= 0)
        ::close(ends[0]);
    QCOMPARE(seen, closed);
}

KM_TEST(TestConsole, "tst_console")
#include "tst_console.moc"
