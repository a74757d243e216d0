// The readers of numbers typed into the Lights screen's fields, against hand-worked values.

#include "kmtest.h"

#include "ui/typednumbers.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace km::ui;

class TestTypedNumbers : public QObject {
    Q_OBJECT

private slots:
    void channelNumber_data();
    void channelNumber();
    void metres_data();
    void metres();
    void metresShown_data();
    void metresShown();
};

// The whole number at the start; nothing, or 0, is 1; past the int range it is held at the end
// rather than wrapped into an address the back end would take.
void TestTypedNumbers::channelNumber_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("read");
    QTest::newRow("empty") << "" << 1;
    QTest::newRow("zero") << "0" << 1;
    QTest::newRow("minus zero") << "-0" << 1;
    QTest::newRow("trailing letters") << "12b" << 12;
    QTest::newRow("negative") << "-3" << -3;
    QTest::newRow("plus") << "+7" << 7;
    QTest::newRow("letters") << "abc" << 1;
    QTest::newRow("a sign alone") << "-" << 1;
    QTest::newRow("leading blank") << " 7" << 7;
    QTest::newRow("a point ends it") << "12.9" << 12;
    QTest::newRow("the last int") << "2147483647" << 2147483647;
    QTest::newRow("one past it") << "2147483648" << 2147483647;
    QTest::newRow("past the int range") << "4294967297" << 2147483647;
    QTest::newRow("the first int") << "-2147483648" << std::numeric_limits<int>::min();
    QTest::newRow("far below it") << "-4294967297" << std::numeric_limits<int>::min();
    QTest::newRow("forty digits") << QString(40, QLatin1Char('9')) << 2147483647;
}

void TestTypedNumbers::channelNumber()
{
    QFETCH(QString, typed);
    QFETCH(int, read);
    QCOMPARE(readChannelNumber(typed), read);
}

// The number at the start, a comma ends it, no number or zero is 0, an exponent without digits
// is left off, and 1e999 overflows to a size that is not finite (the back end takes that as no
// size).
void TestTypedNumbers::metres_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<double>("read");
    const double infinite = std::numeric_limits<double>::infinity();
    QTest::newRow("12.5") << "12.5" << 12.5;
    QTest::newRow("12.5 m") << "12.5 m" << 12.5;
    QTest::newRow("12,5") << "12,5" << 12.0;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("abc") << "abc" << 0.0;
    QTest::newRow("Infinity") << "Infinity" << 0.0;
    QTest::newRow("-3") << "-3" << -3.0;
    QTest::newRow("leading blank") << " 8" << 8.0;
    QTest::newRow(".5") << ".5" << 0.5;
    QTest::newRow("5.") << "5." << 5.0;
    QTest::newRow("a point alone") << "." << 0.0;
    QTest::newRow("a sign and a point") << "-.e3" << 0.0;
    QTest::newRow("1e2") << "1e2" << 100.0;
    QTest::newRow("2.5E-1") << "2.5E-1" << 0.25;
    QTest::newRow("1e") << "1e" << 1.0;
    QTest::newRow("1e+") << "1e+" << 1.0;
    QTest::newRow("two points") << "1.2.3" << 1.2;
    QTest::newRow("zero") << "0.0" << 0.0;
    QTest::newRow("minus zero") << "-0" << 0.0;
    QTest::newRow("1e999") << "1e999" << infinite;
    QTest::newRow("-1e999") << "-1e999" << -infinite;
}

void TestTypedNumbers::metres()
{
    QFETCH(QString, typed);
    QFETCH(double, read);
    const double metres = readMetres(typed);
    QCOMPARE(metres, read);
    // No negative zero: a size of -0 is no size, shown as none.
    if (read == 0)
        QVERIFY(!std::signbit(metres));
}

// A size shown back in its field: one decimal, and an empty field for no size, so a room
// without a stage reads as nothing typed rather than "0.0".
void TestTypedNumbers::metresShown_data()
{
    QTest::addColumn<double>("metres");
    QTest::addColumn<QString>("shown");
    QTest::newRow("no size") << 0.0 << "";
    QTest::newRow("below none") << -2.0 << "";
    QTest::newRow("not a number") << std::nan("") << "";
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "";
    QTest::newRow("whole metres") << 8.0 << "8.0";
    QTest::newRow("one decimal") << 12.5 << "12.5";
    QTest::newRow("rounded to one decimal") << 6.24 << "6.2";
    QTest::newRow("rounded up") << 6.26 << "6.3";
    QTest::newRow("a little") << 0.04 << "0.0";
}

void TestTypedNumbers::metresShown()
{
    QFETCH(double, metres);
    QFETCH(QString, shown);
    QCOMPARE(metresText(metres), shown);
}

KM_TEST(TestTypedNumbers, "tst_typednumbers")

#include "tst_typednumbers.moc"
