// The remotes panels' words against times and links worked out by hand.

#include "kmtest.h"

#include "ui/remotewords.h"

#include <QDateTime>
#include <QTest>

#include <cmath>

using namespace km::ui;

// Qt Test calls the slot ending in _data first to fill a table, then the slot of the same name
// once for each row. The current time is a column of the table, not read from the clock, so the
// age rows give the same answer on whatever day they run.
class TestRemoteWords : public QObject {
    Q_OBJECT

private slots:
    void listeningLines_data();
    void listeningLines();
    void lastSeen_data();
    void lastSeen();
    void pairedDeviceLine_data();
    void pairedDeviceLine();
    void appLink_data();
    void appLink();
    void playerDetails_data();
    void playerDetails();
};

namespace {

// 21:07 on a winter night, local time: the time of day a stamp an hour old reads as.
const qint64 kStamp = QDateTime(QDate(2026, 12, 15), QTime(21, 7, 30)).toMSecsSinceEpoch();

} // namespace

void TestRemoteWords::listeningLines_data()
{
    // One table serves both servingLine() and oscLine(), as both depend on the same switch and
    // port. The error column goes to oscLine() alone.
    QTest::addColumn<bool>("on");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("oscError");
    QTest::addColumn<QString>("serving");
    QTest::addColumn<QString>("osc");
    // The warning follows the port in both listening rows of the OSC line. The serving line never
    // carries it.
    const QString why = QStringLiteral(". OSC is unsigned and unauthenticated, so the sender list is the whole of its "
                                       "security.");
    QTest::newRow("listening") << true << 7781 << "" << "Listening on port 7781."
                               << "Listening on port 7781" + why;
    // While listening an old error is history, not news.
    QTest::newRow("listening over an old error") << true << 9000 << "Port 9000 is taken." << "Listening on port 9000."
                                                 << "Listening on port 9000" + why;
    // Off, the port is not named, whatever it was.
    QTest::newRow("off") << false << 7781 << "" << "No remote is being served tonight." << "Off.";
    // With OSC off, the error text replaces "Off." word for word, while the serving line stays as
    // it is without an error.
    QTest::newRow("off with an error") << false << 9000 << "Port 9000 is taken: pick another with --osc-port."
                                       << "No remote is being served tonight."
                                       << "Port 9000 is taken: pick another with --osc-port.";
}

void TestRemoteWords::listeningLines()
{
    QFETCH(bool, on);
    QFETCH(int, port);
    QFETCH(QString, oscError);
    QFETCH(QString, serving);
    QFETCH(QString, osc);
    QCOMPARE(servingLine(on, port), serving);
    QCOMPARE(oscLine(on, port, oscError), osc);
}

void TestRemoteWords::lastSeen_data()
{
    // The stamp is a double here, so whole-number stamps are cast with double(): Qt Test wants the
    // streamed type to match the column's. Milliseconds since 1970 are far below 2^53, so the cast
    // loses nothing.
    QTest::addColumn<double>("stampMs");
    QTest::addColumn<qint64>("nowMs");
    QTest::addColumn<QString>("text");
    QTest::newRow("never heard") << 0.0 << kStamp << "never";
    QTest::newRow("a stamp below 0") << -5.0 << kStamp << "never";
    // Comparisons such as stamp <= 0 are false for NaN, so it needs a row apart from the zero and
    // negative ones.
    QTest::newRow("not a number") << std::nan("") << kStamp << "never";
    QTest::newRow("this moment") << double(kStamp) << kStamp << "just now";
    // The two sides of the first edge: 59999 ms is short of a minute and reads as just now, 60000
    // ms is the first to count as 1 min.
    QTest::newRow("59999 ms ago") << double(kStamp) << kStamp + 59999 << "just now";
    QTest::newRow("60000 ms ago") << double(kStamp) << kStamp + 60000 << "1 min ago";
    QTest::newRow("seven minutes ago") << double(kStamp) << kStamp + 420000 << "7 min ago";
    // Minutes are cut, not rounded: 3599999 / 60000 is 59.99, shown as 59.
    QTest::newRow("3599999 ms ago") << double(kStamp) << kStamp + 3599999 << "59 min ago";
    // From 3600000 ms on, the clock time of the stamp is shown. The current time would be 22:07
    // here, so 21:07 proves that the stamp is the one printed.
    QTest::newRow("an hour ago: the time") << double(kStamp) << kStamp + 3600000 << "21:07";
    QTest::newRow("days ago: the time") << double(kStamp) << kStamp + 3 * 86400000LL << "21:07";
    // A device whose clock runs ahead has just been heard from.
    QTest::newRow("a stamp ahead of the clock") << double(kStamp + 90000) << kStamp << "just now";
}

void TestRemoteWords::lastSeen()
{
    QFETCH(double, stampMs);
    QFETCH(qint64, nowMs);
    QFETCH(QString, text);
    QCOMPARE(lastSeenText(stampMs, nowMs), text);
}

void TestRemoteWords::pairedDeviceLine_data()
{
    QTest::addColumn<QVariantMap>("device");
    QTest::addColumn<qint64>("nowMs");
    QTest::addColumn<QString>("line");
    // The stamp as the controller lists it (a whole number) or as a script hands it back (a double).
    const auto device = [](const char *role, const char *pairedBy, const QVariant &seen) {
        // The id and the name are filled in, yet none of the expected lines contains them.
        return QVariantMap {{"deviceId", "dev-aa"}, {"name", "Phone"}, {"role", QString::fromUtf8(role)},
                            {"pairedBy", QString::fromUtf8(pairedBy)}, {"lastSeenMs", seen}};
    };
    QTest::newRow("operator by QR, never heard") << device("operator", "qr", qint64(0)) << kStamp
                                                 << "drives the show, paired by qr, seen never";
    // The age follows the same edges as in lastSeen_data(): 59999 ms is still just now.
    QTest::newRow("band by PIN, just now") << device("band", "pin", kStamp) << kStamp + 59999
                                           << "watches only, paired by pin, seen just now";
    QTest::newRow("seven minutes ago, a double") << device("operator", "pin", double(kStamp)) << kStamp + 420000
                                                 << "drives the show, paired by pin, seen 7 min ago";
    QTest::newRow("an hour ago: the time") << device("band", "qr", kStamp) << kStamp + 3600000
                                           << "watches only, paired by qr, seen 21:07";
    // Only the role "band" watches; any other role, or none, reads as driving.
    QTest::newRow("no role") << device("", "qr", kStamp) << kStamp << "drives the show, paired by qr, seen just now";
    // The role is compared with its letter case, so "Band" falls to the driving side.
    QTest::newRow("Band is not band") << device("Band", "qr", kStamp) << kStamp
                                      << "drives the show, paired by qr, seen just now";
    // A missing lastSeenMs key reads the same as a stamp of 0.
    QTest::newRow("no stamp at all") << QVariantMap {{"role", "band"}, {"pairedBy", "pin"}} << kStamp
                                     << "watches only, paired by pin, seen never";
}

void TestRemoteWords::pairedDeviceLine()
{
    QFETCH(QVariantMap, device);
    QFETCH(qint64, nowMs);
    QFETCH(QString, line);
    // The qualified name is needed: inside this class, plain pairedDeviceLine finds the test slot,
    // which takes no arguments.
    QCOMPARE(km::ui::pairedDeviceLine(device, nowMs), line);
}

void TestRemoteWords::appLink_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("link");
    QTest::newRow("IPv4") << "192.0.2.10" << 7781 << "http://192.0.2.10:7781/r";
    // An IPv6 address has colons of its own, so it goes in brackets to keep the port apart from
    // it.
    QTest::newRow("IPv6 in brackets") << "2001:db8::5" << 7781 << "http://[2001:db8::5]:7781/r";
    // Port 80 is written out too, although it is the default for http.
    QTest::newRow("IPv6 loopback") << "::1" << 80 << "http://[::1]:80/r";
    // An address that comes with brackets keeps the one pair it has.
    QTest::newRow("bracketed once only") << "[2001:db8::5]" << 7781 << "http://[2001:db8::5]:7781/r";
    QTest::newRow("a name") << "stage.local" << 8080 << "http://stage.local:8080/r";
}

void TestRemoteWords::appLink()
{
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QString, link);
    QCOMPARE(remoteAppLink(address, port), link);
}

void TestRemoteWords::playerDetails_data()
{
    QTest::addColumn<QVariantMap>("player");
    QTest::addColumn<QString>("details");
    const auto row = [](const char *show, const char *address, int port, bool paired, const char *role) {
        // The role is given even for a player that is not paired, as an empty string.
        return QVariantMap {{"show", QString::fromUtf8(show)}, {"address", QString::fromUtf8(address)}, {"port", port},
                            {"paired", paired}, {"role", QString::fromUtf8(role)}};
    };
    QTest::newRow("heard, not paired") << row("Night One", "10.0.0.5", 7781, false, "")
                                       << "Night One  10.0.0.5:7781  not paired";
    // The role is printed as it stands here, not turned into words as in pairedDeviceLine().
    QTest::newRow("paired as operator") << row("Night One", "10.0.0.6", 7790, true, "operator")
                                        << "Night One  10.0.0.6:7790  paired as operator";
    // Two spaces part the fields. An empty show name drops out together with its spaces, so the
    // line starts at the address.
    QTest::newRow("no show, band") << row("", "10.0.0.8", 7781, true, "band") << "10.0.0.8:7781  paired as band";
    // The address is shown as heard: the line is for reading, not a link.
    QTest::newRow("IPv6") << row("S", "fe80::1", 7781, false, "") << "S  fe80::1:7781  not paired";
}

void TestRemoteWords::playerDetails()
{
    QFETCH(QVariantMap, player);
    QFETCH(QString, details);
    QCOMPARE(km::ui::playerDetails(player), details);
}

// The class with Q_OBJECT is declared in this source file, so moc's output has to be included
// after it.
KM_TEST(TestRemoteWords, "tst_remotewords")

#include "tst_remotewords.moc"
