/*
 * Tests how a typed console line is split into a lower-case word and an optional whole number.
 * When what follows the word is not exactly one valid number, the word is still returned, with
 * hasNumber false and number 0.
 */
#include "kmtest.h"

#include "platform/consolewords.h"

#include <QTest>

class TestConsoleWords : public QObject {
    Q_OBJECT

private slots:
    void splitConsoleLine_data();
    void splitConsoleLine();
};

void TestConsoleWords::splitConsoleLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("hasNumber");
    QTest::addColumn<int>("number");
    QTest::newRow("word and number") << "song 3" << "song" << true << 3;
    QTest::newRow("upper case, spaces around and between") << "  SONG   3 " << "song" << true << 3;
    QTest::newRow("a word alone") << "play" << "play" << false << 0;
    QTest::newRow("plus sign") << "play +500" << "play" << true << 500;
    QTest::newRow("minus sign") << "play -5" << "play" << true << -5;
    QTest::newRow("largest 32-bit") << "at 2147483647" << "at" << true << 2147483647;
    // This is 2 to the power 32, which would wrap to 0 in 32 bits; it has to count as no number
    // instead.
    QTest::newRow("past 32 bits") << "song 4294967296" << "song" << false << 0;
    QTest::newRow("a sign alone") << "song -" << "song" << false << 0;
    // The 3 alone would be valid, but a further word voids the number rather than being ignored.
    QTest::newRow("three words") << "song 3 4" << "song" << false << 0;
    QTest::newRow("a word, not a number") << "song three" << "song" << false << 0;
    // QString::toInt would take these; the player's rule is an optional sign and digits only.
    QTest::newRow("tab before the number") << "song \t3" << "song" << false << 0;
    QTest::newRow("hexadecimal") << "song 0x3" << "song" << false << 0;
    QTest::newRow("decimal point") << "play 1.5" << "play" << false << 0;
    // A blank line is no error: it gives an empty word, which callers can test for.
    QTest::newRow("blank") << "   " << "" << false << 0;
}

void TestConsoleWords::splitConsoleLine()
{
    QFETCH(QString, line);
    QFETCH(QString, word);
    QFETCH(bool, hasNumber);
    QFETCH(int, number);
    const km::ConsoleWords words = km::splitConsoleLine(line);
    QCOMPARE(words.word, word);
    QCOMPARE(words.hasNumber, hasNumber);
    QCOMPARE(words.number, number);
}

KM_TEST(TestConsoleWords, "tst_consolewords")
#include "tst_consolewords.moc"
