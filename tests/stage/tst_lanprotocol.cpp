// The LAN remote's vocabulary: every constant against its literal value, each writer read back
// by its reader, the web app's copies of the same numbers, and the bounds the readers put on
// what another machine sends.

#include "kmtest.h"
#include "testfiles.h"

#include "stage/remote/lanprotocol.h"
#include "stage/remote/stagedevices.h"
#include "stage/stageinputsetup.h"
#include "stage/stagejson.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace km;

namespace {

// 26 small letters and 17 capitals make the 43. The length matters: pairingLinks has a row where
// the same text one character shorter is refused.
const QString kSecret = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ"); // 43 characters

// Gives empty bytes when the file cannot be opened instead of failing. The caller has to notice,
// as webAppAgrees does with its checks for text and matches.
QByteArray readSource(const QString &relative)
{
    QFile file(test::sourceDir() + QLatin1Char('/') + relative);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

StageQrOffer offer(const QString &role)
{
    StageQrOffer made;
    made.token = QStringLiteral("tokentokentokentoken-_");
    made.secret = kSecret;
    made.role = role;
    return made;
}

// The close codes as the player's code and the web app name them, with their numbers written
// out here rather than taken from either.
struct NamedCode {
    // Key in the web app's CLOSE table, and also the text shown when the pairing check on this row
    // fails.
    const char *web;
    LanCloseCode code;
    // Compared with the enum value, so renumbering the enum fails here even if the web app is
    // changed along with it.
    int number;
    bool endsPairing;
};

// Read by two tests: closeCodes checks numbers and pairing, webAppAgrees checks names and values
// against the web app. A new code needs a row here, or the comparison of the two maps fails as
// soon as the web app lists it.
const NamedCode kCloseCodes[] = {
    {"BAD_MESSAGE", LanCloseCode::BadMessage, 4400, false},
    {"BAD_SIGNATURE", LanCloseCode::BadSignature, 4401, true},
    {"WRONG_ROLE", LanCloseCode::WrongRole, 4403, true},
    {"UNKNOWN_DEVICE", LanCloseCode::UnknownDevice, 4404, true},
    {"SILENT", LanCloseCode::Silent, 4408, false},
    {"REPLAY", LanCloseCode::Replay, 4409, false},
    {"TOO_MANY", LanCloseCode::TooMany, 4429, false},
    {"SHOW_UNLOADED", LanCloseCode::ShowUnloaded, 4503, false},
};

} // namespace

// Table rows that expect a refusal fill the remaining columns with blanks and zeros. The test
// returns after comparing the verdict, so those values are never looked at; Qt Test still needs a
// value for each column.
class TestLanProtocol : public QObject {
    Q_OBJECT

private slots:
    void constants()
    {
        QCOMPARE(kStageRemotePort, 7781);
        QCOMPARE(kStageOscPort, 7782);
        QCOMPARE(kDiscoveryPort, 7781);
        QCOMPARE(QByteArray(kDiscoveryProbe), QByteArray("KMSTAGE?1"));
        // The count includes the terminator because the probe is a char array. If it became a
        // pointer, sizeof would give the pointer's size and this line would fail.
        QCOMPARE(sizeof(kDiscoveryProbe), std::size_t(10)); // nine bytes on the wire, no terminator sent
        QCOMPARE(kMaxDiscoveryAnswerBytes, 512);
        QCOMPARE(kMaxPlayerNameChars, 48);
        QCOMPARE(kMaxShowChars, 64);
        QCOMPARE(kMaxIdChars, 64);
        QCOMPARE(kMaxPeerErrorChars, 200);
        // A setup built with no arguments has to start on the same ports as the constants above.
        QCOMPARE(StageControlSetup().port, 7781);
        QCOMPARE(StageOscSetup().port, 7782);
    }

    void closeCodes()
    {
        for (const NamedCode &named : kCloseCodes) {
            QCOMPARE(int(named.code), named.number);
            QVERIFY2(closeEndsPairing(named.number) == named.endsPairing, named.web);
        }
        // Numbers outside the table leave the pairing alone, including 4402 and 4405, which sit
        // right beside codes that end it.
        for (int other : {1000, 1001, 1006, 4000, 4402, 4405, 4500})
            QVERIFY2(!closeEndsPairing(other), qPrintable(QString::number(other)));
    }

    // The web app keeps its own copies of the close codes and of the default port: they must say
    // what the player says.
    void webAppAgrees()
    {
        const QString proto = QString::fromUtf8(readSource(QStringLiteral("remote/js/proto.js")));
        QVERIFY(!proto.isEmpty());
        // Takes the text from the opening brace to the first closing one, so the table in proto.js
        // must stay flat and keep this spelling.
        const QRegularExpressionMatch table =
            QRegularExpression(QStringLiteral("proto\\.CLOSE = \\{([^}]*)\\}")).match(proto);
        QVERIFY(table.hasMatch());
        QMap<QString, int> web;
        // Names are capitals and underscores and values plain decimals; an entry written another
        // way is not picked up whole and makes the maps differ below.
        auto entries = QRegularExpression(QStringLiteral("([A-Z_]+):\\s*(\\d+)")).globalMatch(table.captured(1));
        while (entries.hasNext()) {
            const QRegularExpressionMatch entry = entries.next();
            web.insert(entry.captured(1), entry.captured(2).toInt());
        }
        QMap<QString, int> ours;
        for (const NamedCode &named : kCloseCodes)
            ours.insert(QString::fromLatin1(named.web), int(named.code));
        // Whole maps are compared, so a code that is missing on one side, extra on the other or
        // numbered differently fails.
        QCOMPARE(web, ours);

        const QString main = QString::fromUtf8(readSource(QStringLiteral("remote/js/main.js")));
        const QString page = QString::fromUtf8(readSource(QStringLiteral("remote/index.html")));
        QStringList found;
        for (const QString &pattern : {QStringLiteral("Number\\(port\\) : (\\d+);"), QStringLiteral("port = (\\d+);")}) {
            auto matches = QRegularExpression(pattern).globalMatch(main);
            while (matches.hasNext())
                found.append(matches.next().captured(1));
        }
        // The pattern stays inside one tag, so in the page the id has to come before the value.
        const QRegularExpressionMatch field =
            QRegularExpression(QStringLiteral("id=\"pin-port\"[^>]*value=\"(\\d+)\"")).match(page);
        QVERIFY(field.hasMatch());
        found.append(field.captured(1));
        // Two come from main.js and one from the page. Without this count, a pattern that no
        // longer matches would add nothing and the loop below would still pass.
        QCOMPARE(found.size(), 3);
        for (const QString &port : std::as_const(found))
            QCOMPARE(port.toInt(), kStageRemotePort);
    }

    void cleanText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("clean");
        QTest::newRow("plain") << "Stage Left" << 48 << "Stage Left";
        // ESC alone is removed, and the rest of the terminal sequence, [31m, stays as plain text.
        // QStringLiteral keeps the NUL that a conversion from a bare literal would stop at.
        QTest::newRow("NUL BEL ESC") << QStringLiteral("A\u0000B\u0007C\u001b[31mD") << 48 << "ABC[31mD";
        QTest::newRow("CR LF TAB DEL") << QStringLiteral("one\r\ntwo\tthree\u007f") << 48 << "onetwothree";
        QTest::newRow("C1 control") << QStringLiteral("a\u0085b\u009bc") << 48 << "abc";
        // U+202E makes the text after it display from right to left, so a name could be shown as
        // something it is not.
        QTest::newRow("right-to-left override") << QStringLiteral("gpj.\u202Eexe") << 48 << "gpj.exe";
        QTest::newRow("bidi isolates and marks") << QStringLiteral("\u2066x\u2069\u200Fy\u200E\u061C") << 48 << "xy";
        QTest::newRow("zero-width") << QStringLiteral("a\u200Bb\u200Cc\u200Dd\u2060e\uFEFF") << 48 << "abcde";
        QTest::newRow("line and paragraph separators") << QStringLiteral("a\u2028b\u2029c") << 48 << "abc";
        QTest::newRow("lone surrogate") << QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b") << 48 << "ab";
        QTest::newRow("accents kept") << QStringLiteral("Bühne Ø ♫") << 48 << QStringLiteral("Bühne Ø ♫");
        QTest::newRow("cut at 48") << QString(1900, QLatin1Char('n')) << 48 << QString(48, QLatin1Char('n'));
        // Cleaning comes before cutting. The other way round, the cut would keep 10 invisible
        // characters and 38 letters, and 38 would remain instead of 48.
        QTest::newRow("cut after cleaning") << QString(10, QChar(0x200B)) + QString(60, QLatin1Char('x')) << 48
                                            << QString(48, QLatin1Char('x'));
        // 47 letters and an emoji (two code units): the pair does not fit whole, so it goes.
        QTest::newRow("pair not split") << QString(47, QLatin1Char('a')) + QStringLiteral("\U0001F3B8") << 48
                                        << QString(47, QLatin1Char('a'));
        // 46 letters and the two code units of the emoji make exactly 48, so the limit counts
        // UTF-16 units and is inclusive.
        QTest::newRow("pair that fits") << QString(46, QLatin1Char('a')) + QStringLiteral("\U0001F3B8") << 48
                                        << QString(46, QLatin1Char('a')) + QStringLiteral("\U0001F3B8");
        QTest::newRow("empty") << "" << 48 << "";
    }

    void cleanText()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QString, clean);
        QCOMPARE(cleanPeerText(text, limit), clean);
    }

    void discoveryRoundTrip_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("show");
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("port");
        // What the reader is expected to return, kept apart from what went in because the writer
        // may shorten name and show. Id and port have to come back unchanged.
        QTest::addColumn<QString>("readName");
        QTest::addColumn<QString>("readShow");
        QTest::newRow("plain") << "Stage Left" << "Night One" << "plr-0A1B" << 7781 << "Stage Left" << "Night One";
        QTest::newRow("another port") << "B" << "" << "plr-FF" << 7790 << "B" << "";
        QTest::newRow("no id") << "B" << "S" << "" << 1 << "B" << "S";
        QTest::newRow("highest port") << "B" << "S" << "plr-1" << 65535 << "B" << "S";
        QTest::newRow("non-ASCII") << QStringLiteral("Bühne ♫") << QStringLiteral("Ça va") << "plr-2" << 7781
                                   << QStringLiteral("Bühne ♫") << QStringLiteral("Ça va");
        QTest::newRow("long name and show cut by the writer")
            << QString(100, QLatin1Char('n')) << QString(100, QLatin1Char('s')) << "plr-3" << 7781
            << QString(48, QLatin1Char('n')) << QString(64, QLatin1Char('s'));
    }

    void discoveryRoundTrip()
    {
        QFETCH(QString, name);
        QFETCH(QString, show);
        QFETCH(QString, id);
        QFETCH(int, port);
        QFETCH(QString, readName);
        QFETCH(QString, readShow);
        const QByteArray datagram = writeDiscoveryAnswer({name, show, id, port, true});
        // One row puts in 100 characters for both name and show, so this also shows that the
        // writer's cuts keep such an answer within 512 bytes.
        QVERIFY(datagram.size() <= kMaxDiscoveryAnswerBytes);
        QVERIFY(datagram.startsWith("{\"proto\":\"kmstage1\",\"name\":\""));
        LanPlayerAnswer read;
        QVERIFY(readDiscoveryAnswer(datagram, &read));
        QCOMPARE(read.name, readName);
        QCOMPARE(read.show, readShow);
        QCOMPARE(read.id, id);
        QCOMPARE(read.port, port);
    }

    // What another machine may send as its discovery or look-up answer.
    void answersWithinBounds_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("name");

        const QByteArray head = "{\"proto\":\"kmstage1\",";
        // Completes an object that already has the right protocol, so such a row is judged on the
        // members it adds.
        auto with = [&](const QByteArray &members) { return head + members + "}"; };
        // A missing port means 7781. A port that is present but unusable, null included, refuses
        // the whole answer rather than falling back.
        QTest::newRow("no port: the default") << with("\"id\":\"plr-1\"") << true << "plr-1" << 7781 << "";
        QTest::newRow("port 1") << with("\"port\":1") << true << "" << 1 << "";
        QTest::newRow("port 65535") << with("\"port\":65535") << true << "" << 65535 << "";
        // JSON has one kind of number, so 7790.0 equals 7790 and passes; 7790.6 below is refused,
        // not rounded.
        QTest::newRow("port 7790.0 is whole") << with("\"port\":7790.0") << true << "" << 7790 << "";
        QTest::newRow("port 0") << with("\"port\":0") << false << "" << 0 << "";
        QTest::newRow("port -1") << with("\"port\":-1") << false << "" << 0 << "";
        QTest::newRow("port 65536") << with("\"port\":65536") << false << "" << 0 << "";
        QTest::newRow("port 1e20") << with("\"port\":1e20") << false << "" << 0 << "";
        QTest::newRow("port as text") << with("\"port\":\"80\"") << false << "" << 0 << "";
        QTest::newRow("port 7790.6") << with("\"port\":7790.6") << false << "" << 0 << "";
        QTest::newRow("port null") << with("\"port\":null") << false << "" << 0 << "";
        QTest::newRow("port true") << with("\"port\":true") << false << "" << 0 << "";
        QTest::newRow("id of 64") << with("\"id\":\"" + QByteArray(64, 'i') + "\"") << true
                                  << QString(64, QLatin1Char('i')) << 7781 << "";
        // An id over 64 is refused where a long name is cut: a shortened id would be a different
        // id.
        QTest::newRow("id of 65") << with("\"id\":\"" + QByteArray(65, 'i') + "\"") << false << "" << 0 << "";
        // Unlike a name, an id is not cleaned: a single control or direction character refuses the
        // answer.
        QTest::newRow("id with a line feed") << with("\"id\":\"plr-1\\n\"") << false << "" << 0 << "";
        QTest::newRow("id with NUL") << with("\"id\":\"plr\\u0000-1\"") << false << "" << 0 << "";
        QTest::newRow("id with an override") << with("\"id\":\"plr-\\u202E1\"") << false << "" << 0 << "";
        // An id of the wrong type counts as no id, while a port of the wrong type refuses the
        // answer.
        QTest::newRow("id not text: none") << with("\"id\":5") << true << "" << 7781 << "";
        QTest::newRow("name with NUL ESC BEL CR LF")
            << with("\"name\":\"A\\u0000B\\u001bC\\u0007D\\r\\nE\"") << true << "" << 7781 << "ABCDE";
        QTest::newRow("name with an override") << with("\"name\":\"Main \\u202EStage\"") << true << "" << 7781
                                               << "Main Stage";
        // Longer than the 512 bytes the writer keeps to, yet still read: the reader cuts the name
        // and does not refuse the answer for its size.
        QTest::newRow("name of 1900 characters")
            << with("\"name\":\"" + QByteArray(1900, 'n') + "\"") << true << "" << 7781
            << QString(48, QLatin1Char('n'));
        QTest::newRow("another protocol") << QByteArray("{\"proto\":\"kmstage2\"}") << false << "" << 0 << "";
        QTest::newRow("the probe itself") << QByteArray("KMSTAGE?1") << false << "" << 0 << "";
        // Valid JSON that even contains the protocol name, but an array has no members to read.
        QTest::newRow("not an object") << QByteArray("[\"kmstage1\"]") << false << "" << 0 << "";
    }

    void answersWithinBounds()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, kept);
        LanPlayerAnswer read;
        QCOMPARE(readDiscoveryAnswer(datagram, &read), kept);
        if (!kept)
            return;
        QFETCH(QString, id);
        QFETCH(int, port);
        QFETCH(QString, name);
        QCOMPARE(read.id, id);
        QCOMPARE(read.port, port);
        QCOMPARE(read.name, name);
    }

    void healthAnswerPortDefault()
    {
        LanPlayerAnswer read;
        // The default port is the caller's argument here, where readDiscoveryAnswer falls back to
        // 7781.
        QVERIFY(readPlayerAnswer(StageJson::parse("{\"proto\":\"kmstage1\",\"name\":\"H\"}"), 18000, &read));
        QCOMPARE(read.port, 18000);
        // The text spells the same number as the default, but a port given as text is still
        // refused.
        QVERIFY(!readPlayerAnswer(StageJson::parse("{\"proto\":\"kmstage1\",\"port\":\"18000\"}"), 18000, &read));
    }

    void pairingAnswers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        // Holds the enum as an int, a type Qt Test already knows, so the enum needs no meta-type
        // declaration here.
        QTest::addColumn<int>("verdict");
        QTest::addColumn<QString>("deviceId");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("player");
        QTest::addColumn<QString>("error");
        const int usable = int(PairingAnswerVerdict::Usable);
        QTest::newRow("a whole answer")
            << QByteArray("{\"device_id\":\"dev-1\",\"player_id\":\"plr-1\",\"player\":\"Stage Left\",\"role\":\"band\"}") << usable
            << "dev-1" << "band" << "Stage Left" << "";
        QTest::newRow("operator") << QByteArray("{\"device_id\":\"dev-1\",\"role\":\"operator\"}") << usable << "dev-1"
                                  << "operator" << "" << "";
        QTest::newRow("no role") << QByteArray("{\"device_id\":\"dev-1\"}") << usable << "dev-1" << "" << "" << "";
        // Usable covers an error answer too, with the device id left empty. A caller has to look
        // at the id or the error before treating the pairing as done.
        QTest::newRow("an error only") << QByteArray("{\"error\":\"That code has expired.\"}") << usable << ""
                                       << "" << "" << "That code has expired.";
        QTest::newRow("device id of 60000")
            << QByteArray("{\"device_id\":\"") + QByteArray(60000, 'd') + "\"}"
            << int(PairingAnswerVerdict::BadDeviceId) << "" << "" << "" << "";
        QTest::newRow("device id with a control character") << QByteArray("{\"device_id\":\"dev\\u001b1\"}")
                                                            << int(PairingAnswerVerdict::BadDeviceId) << "" << ""
                                                            << "" << "";
        QTest::newRow("player id of 65")
            << QByteArray("{\"device_id\":\"dev-1\",\"player_id\":\"") + QByteArray(65, 'p') + "\"}"
            << int(PairingAnswerVerdict::BadPlayerId) << "" << "" << "" << "";
        // A role may be missing but not unknown. The match is by case, so Band in the next row
        // fails as well.
        QTest::newRow("role admin") << QByteArray("{\"device_id\":\"dev-1\",\"role\":\"admin\"}")
                                    << int(PairingAnswerVerdict::BadRole) << "" << "" << "" << "";
        QTest::newRow("role Band") << QByteArray("{\"device_id\":\"dev-1\",\"role\":\"Band\"}")
                                   << int(PairingAnswerVerdict::BadRole) << "" << "" << "" << "";
        QTest::newRow("name cleaned and cut")
            << QByteArray("{\"device_id\":\"dev-1\",\"player\":\"\\u202E") + QByteArray(100, 'x') + "\"}" << usable
            << "dev-1" << "" << QString(48, QLatin1Char('x')) << "";
        // ESC is removed, then [2J takes 3 of the 200 characters and leaves room for 197 of the
        // 300 letters.
        QTest::newRow("error cleaned and cut at 200")
            << QByteArray("{\"error\":\"\\u001b[2J") + QByteArray(300, 'e') + "\"}" << usable << "" << ""
            << "" << QStringLiteral("[2J") + QString(197, QLatin1Char('e'));
        QTest::newRow("not an object") << QByteArray("<html>") << int(PairingAnswerVerdict::NotAnObject) << ""
                                       << "" << "" << "";
    }

    void pairingAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, verdict);
        LanPairingAnswer read;
        QCOMPARE(int(readPairingAnswer(StageJson::parse(answer), &read)), verdict);
        if (verdict != int(PairingAnswerVerdict::Usable))
            return;
        QFETCH(QString, deviceId);
        QFETCH(QString, role);
        QFETCH(QString, player);
        QFETCH(QString, error);
        QCOMPARE(read.deviceId, deviceId);
        QCOMPARE(read.role, role);
        QCOMPARE(read.playerName, player);
        QCOMPARE(read.error, error);
    }

    void pairingLinkRoundTrip_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("address");
        QTest::newRow("IPv4") << "192.168.1.20" << 7781 << "operator" << "Main Stage" << "plr-1A2B"
                              << "192.168.1.20";
        // The colons of an IPv6 address clash with the one before the port, so a URL puts the
        // address in brackets; the reader has to hand it back without them.
        QTest::newRow("IPv6") << "fe80::1" << 7783 << "band" << "B" << "plr-FF" << "fe80::1";
        // These marks separate parts of a URL. Left unescaped, the name would end at A and the
        // rest would be read as something else.
        QTest::newRow("name with & = #") << "10.0.0.7" << 7781 << "operator" << "A&B=C#D" << "plr-0" << "10.0.0.7";
        QTest::newRow("non-ASCII name") << "10.0.0.7" << 7781 << "band" << QStringLiteral("Bühne Ø ♫") << "plr-0"
                                        << "10.0.0.7";
    }

    void pairingLinkRoundTrip()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, role);
        QFETCH(QString, name);
        QFETCH(QString, id);
        QFETCH(QString, address);
        const QString link = pairingUrl(host, port, offer(role), name, id);
        PairingLink read;
        QCOMPARE(parsePairingLink(link, &read), PairingLinkVerdict::Usable);
        QCOMPARE(read.address, address);
        QCOMPARE(read.port, port);
        QCOMPARE(read.token, offer(role).token);
        QCOMPARE(read.secret, kSecret);
        QCOMPARE(read.role, role);
        QCOMPARE(read.name, name);
        QCOMPARE(read.playerId, id);
    }

    void pairingLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");
        const int usable = int(PairingLinkVerdict::Usable);
        // Carries its own ampersand so that it can follow p=t; the row without a token strips it
        // with mid(1).
        const QString k = QStringLiteral("&k=") + kSecret;
        // The fields sit after the # sign, in the part of a URL that a browser keeps to itself and
        // does not send to the server.
        QTest::newRow("no port: the default") << "http://10.0.0.1/r#p=t" + k << usable << 7781 << "" << "" << "";
        QTest::newRow("spaces around") << " \nhttp://10.0.0.1:7785/r#p=t" + k + "&r=band\n " << usable << 7785
                                       << "band" << "" << "";
        // The role is dropped and the link stays usable, whereas the same role in a pairing answer
        // refuses that answer.
        QTest::newRow("unknown role left out") << "http://10.0.0.1/r#p=t" + k + "&r=admin" << usable << 7781 << ""
                                               << "" << "";
        // 65 characters is one over the limit. The id is left out whole, not cut.
        QTest::newRow("bad player id left out")
            << "http://10.0.0.1/r#p=t" + k + "&i=" + QString(65, QLatin1Char('i')) << usable << 7781 << "" << ""
            << "";
        // %1B is ESC, %E2%80%AE is U+202E in UTF-8 and %0A is a line feed. Cleaning works on the
        // decoded name, so ABC remains.
        QTest::newRow("name with controls") << "http://10.0.0.1/r#p=t" + k + "&n=A%1BB%E2%80%AEC%0A" << usable << 7781
                                            << "" << "ABC" << "";
        QTest::newRow("words") << "hello there" << int(PairingLinkVerdict::NotALink) << 0 << "" << "" << "";
        QTest::newRow("no host") << "http:///r#p=t" + k << int(PairingLinkVerdict::NotALink) << 0 << "" << "" << "";
        QTest::newRow("no token") << "http://10.0.0.1/r#" + k.mid(1) << int(PairingLinkVerdict::MissingCode) << 0
                                  << "" << "" << "";
        // One character short of 43; a secret of this length gets the same verdict as a missing
        // token.
        QTest::newRow("secret of 42") << "http://10.0.0.1/r#p=t&k=" + kSecret.left(42)
                                      << int(PairingLinkVerdict::MissingCode) << 0 << "" << "" << "";
    }

    void pairingLinks()
    {
        QFETCH(QString, link);
        QFETCH(int, verdict);
        PairingLink read;
        QCOMPARE(int(parsePairingLink(link, &read)), verdict);
        if (verdict != int(PairingLinkVerdict::Usable))
            return;
        QFETCH(int, port);
        QFETCH(QString, role);
        QFETCH(QString, name);
        QFETCH(QString, id);
        QCOMPARE(read.port, port);
        QCOMPARE(read.role, role);
        QCOMPARE(read.name, name);
        QCOMPARE(read.playerId, id);
    }
};

// Q_OBJECT in a .cpp file needs the moc output included in that same file, as below; Qt Test finds
// the slots through that meta-object code.
KM_TEST(TestLanProtocol, "tst_lanprotocol")

#include "tst_lanprotocol.moc"
