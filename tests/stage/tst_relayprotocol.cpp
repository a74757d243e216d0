/*
 * Pins down the functions that speak the relay's protocol: addresses built, request bodies
 * written, replies read and delays worked out, with no network involved. Each test but one is a
 * table whose rows give an input and the exact result. Bodies are compared as compact JSON bytes,
 * so the order of the keys is part of what is checked. An address that is refused comes back empty
 * or invalid, and a reply that cannot be used comes back with ok false and a text saying why.
 */
#include "kmtest.h"

#include "stage/relayprotocol.h"

#include <QCryptographicHash>
#include <QTest>
#include <QUrlQuery>

using km::StageJson;
using km::StageRelaySetup;

namespace {

StageJson json(const char *text)
{
    return StageJson::parse(QByteArray(text));
}

} // namespace

class TestRelayProtocol : public QObject {
    Q_OBJECT

private slots:
    void modes_data();
    void modes();
    void restAddress_data();
    void restAddress();
    void socketAddress_data();
    void socketAddress();
    void idsInPaths_data();
    void idsInPaths();
    void sessionBody_data();
    void sessionBody();
    void roundBody_data();
    void roundBody();
    void sessionReply_data();
    void sessionReply();
    void roundReply_data();
    void roundReply();
    void tally_data();
    void tally();
    void voteAndPicture();
    void backoff_data();
    void backoff();
};

void TestRelayProtocol::modes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<bool>("remote");
    QTest::newRow("votes") << "votes" << true << false;
    QTest::newRow("votes+remote") << "votes+remote" << true << true;
    QTest::newRow("off") << "off" << false << false;
    // The mode is compared exactly, without trimming or folding case, so a near miss behaves like
    // off.
    QTest::newRow("upper case") << "Votes" << false << false;
    QTest::newRow("blank after") << "votes " << false << false;
    QTest::newRow("empty") << "" << false << false;
}

void TestRelayProtocol::modes()
{
    QFETCH(QString, mode);
    StageRelaySetup setup;
    setup.mode = mode;
    QFETCH(bool, asks);
    QCOMPARE(setup.asksForRelay(), asks);
    QFETCH(bool, remote);
    QCOMPARE(setup.carriesRemote(), remote);
}

void TestRelayProtocol::restAddress_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected"); // empty: refused
    QTest::newRow("plain") << "https://relay.example" << "/stage/v1" << "https://relay.example/stage/v1";
    // Trailing slashes on the server and a missing one on the path both reduce to a single slash
    // at the join.
    QTest::newRow("slashes and no leading slash")
        << "https://relay.example///" << "stage/v1" << "https://relay.example/stage/v1";
    QTest::newRow("own path kept") << "http://127.0.0.1:18080/base" << "/stage/v1/sessions"
                                   << "http://127.0.0.1:18080/base/stage/v1/sessions";
    QTest::newRow("ftp") << "ftp://relay.example" << "/stage/v1" << "";
    QTest::newRow("no scheme") << "relay.example" << "/stage/v1" << "";
    QTest::newRow("no host") << "https://" << "/stage/v1" << "";
    QTest::newRow("empty") << "" << "/stage/v1" << "";
    QTest::newRow("ws") << "ws://relay.example" << "/stage/v1" << "";
}

void TestRelayProtocol::restAddress()
{
    QFETCH(QString, expected);
    QFETCH(QString, server);
    QFETCH(QString, path);
    const QUrl url = km::relayUrl(server, path);
    if (expected.isEmpty())
        QVERIFY(!url.isValid() || url.isEmpty());
    else
        QCOMPARE(url.toString(), expected);
}

void TestRelayProtocol::socketAddress_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("socketUrl");
    QTest::addColumn<QString>("session");
    QTest::addColumn<QString>("expected"); // empty: refused
    // With no socketUrl, the address is derived from the server: its trailing slash goes, the
    // scheme turns into the matching socket one, and /stage-relay with the role and session is
    // added.
    QTest::newRow("https gives wss") << "https://relay.example/" << "" << "s1"
                                     << "wss://relay.example/stage-relay?role=wall&session=s1";
    QTest::newRow("http gives ws") << "http://127.0.0.1:18080" << "" << "s1"
                                   << "ws://127.0.0.1:18080/stage-relay?role=wall&session=s1";
    // An empty session drops the item altogether instead of sending session= with no value.
    QTest::newRow("no session item") << "https://relay.example" << "" << ""
                                     << "wss://relay.example/stage-relay?role=wall";
    // role and session are replaced, not doubled: the old role=x and session=z go, keep=1 stays,
    // and the new pair is appended after it.
    QTest::newRow("explicit keeps others") << "https://relay.example" << "wss://other.example/r?role=x&keep=1&session=z"
                                           << "s2" << "wss://other.example/r?keep=1&role=wall&session=s2";
    // An explicit address that is not a socket one is refused outright; there is no falling back
    // to the server, which would have worked here.
    QTest::newRow("explicit https refused") << "https://relay.example" << "https://other.example/r" << "s1" << "";
    QTest::newRow("bad server") << "relay.example" << "" << "s1" << "";
}

void TestRelayProtocol::socketAddress()
{
    StageRelaySetup setup;
    QFETCH(QString, server);
    setup.server = server;
    QFETCH(QString, socketUrl);
    setup.socketUrl = socketUrl;
    QFETCH(QString, expected);
    QFETCH(QString, session);
    const QUrl url = km::relaySocketUrl(setup, session);
    if (expected.isEmpty())
        QVERIFY(!url.isValid() || url.isEmpty());
    else
        QCOMPARE(url.toString(), expected);
}

void TestRelayProtocol::idsInPaths_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("path"); // empty: refused
    QTest::newRow("plain") << "rr-1" << "/stage/v1/rounds/rr-1/close";
    // Letters, digits and . _ ~ - are the characters that need no escaping in a URL, so an
    // accepted id goes into the path unchanged.
    QTest::newRow("all allowed") << "Az09._~-" << "/stage/v1/rounds/Az09._~-/close";
    QTest::newRow("slash") << "x/../../sessions" << "";
    // Made of allowed characters, yet refused: a segment of . or .. would step through the path
    // instead of naming a round.
    QTest::newRow("dot dot") << ".." << "";
    QTest::newRow("dot") << "." << "";
    QTest::newRow("question mark") << "a?b=c" << "";
    QTest::newRow("hash") << "a#b" << "";
    // The id is neither decoded nor escaped again; the % alone is enough to refuse it, whatever it
    // would decode to.
    QTest::newRow("percent") << "a%2Fb" << "";
    QTest::newRow("at") << "evil.example@x" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("too long") << QString(129, QLatin1Char('a')) << "";
}

void TestRelayProtocol::idsInPaths()
{
    QFETCH(QString, id);
    QFETCH(QString, path);
    // A refused id gives an empty path, not the pattern with a gap in it.
    QCOMPARE(km::relayIdPath(QStringLiteral("/stage/v1/rounds/%1/close"), id), path);
}

void TestRelayProtocol::sessionBody_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QByteArray>("theme");
    QTest::addColumn<QByteArray>("expected");
    // The pin is set but left out, because this mode does not carry the remote.
    QTest::newRow("votes with a pin") << "votes" << "123456" << QByteArray("{\"dark\":true}")
                                      << QByteArray("{\"title\":\"Show\",\"app_id\":\"quiz\",\"theme\":{\"dark\":true}}");
    QTest::newRow("remote with a pin") << "votes+remote" << "123456" << QByteArray()
                                       << QByteArray("{\"title\":\"Show\",\"app_id\":\"quiz\",\"theme\":{},"
                                                     "\"remote_pin\":\"123456\"}");
    // With an empty pin the remote_pin key is missing, not empty. The theme is valid JSON but an
    // array, and {} takes its place.
    QTest::newRow("remote without a pin") << "votes+remote" << "" << QByteArray("[1]")
                                          << QByteArray("{\"title\":\"Show\",\"app_id\":\"quiz\",\"theme\":{}}");
    QTest::newRow("string theme") << "votes" << "" << QByteArray("\"blue\"")
                                  << QByteArray("{\"title\":\"Show\",\"app_id\":\"quiz\",\"theme\":{}}");
}

void TestRelayProtocol::sessionBody()
{
    StageRelaySetup setup;
    QFETCH(QString, mode);
    setup.mode = mode;
    QFETCH(QString, pin);
    setup.remotePin = pin;
    setup.title = QStringLiteral("Show");
    setup.appId = QStringLiteral("quiz");
    QFETCH(QByteArray, theme);
    if (!theme.isEmpty())
        setup.theme = StageJson::parse(theme);
    QFETCH(QByteArray, expected);
    QCOMPARE(km::relaySessionBody(setup).toCompactJson(), expected);
}

void TestRelayProtocol::roundBody_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("spec");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("empty kind") << "" << QByteArray("{\"options\":[]}")
                                << QByteArray("{\"round_ref\":\"r-000001\",\"kind\":\"poll\",\"spec\":{\"options\":[]}}");
    QTest::newRow("spec not an object") << "score" << QByteArray("[1,2]")
                                        << QByteArray("{\"round_ref\":\"r-000001\",\"kind\":\"score\",\"spec\":{}}");
    // closes_in_ms is copied to the top level only when it is a number; the text "30000" stays
    // inside the spec alone. In the next row the number appears in both places.
    QTest::newRow("closes as text") << "poll" << QByteArray("{\"closes_in_ms\":\"30000\"}")
                                    << QByteArray("{\"round_ref\":\"r-000001\",\"kind\":\"poll\","
                                                  "\"spec\":{\"closes_in_ms\":\"30000\"}}");
    QTest::newRow("closes as number") << "poll" << QByteArray("{\"closes_in_ms\":30000}")
                                      << QByteArray("{\"round_ref\":\"r-000001\",\"kind\":\"poll\","
                                                    "\"spec\":{\"closes_in_ms\":30000},\"closes_in_ms\":30000}");
}

void TestRelayProtocol::roundBody()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, spec);
    const StageJson body = km::relayRoundBody(QStringLiteral("r-000001"), kind, StageJson::parse(spec));
    QFETCH(QByteArray, expected);
    QCOMPARE(body.toCompactJson(), expected);
}

void TestRelayProtocol::sessionReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("error");
    QTest::newRow("whole") << QByteArray("{\"session_id\":\"s1\",\"code\":\"K7Q2\",\"vote_url\":\"http://v/K7Q2\"}")
                           << true << "s1" << "";
    // An empty session_id counts as missing, so id is used. vote_url is absent here and is not
    // needed for ok.
    QTest::newRow("id instead") << QByteArray("{\"session_id\":\"\",\"id\":\"s9\",\"code\":\"AB\"}") << true << "s9"
                                << "";
    // ok needs the code as well as an id. The id is still filled in, so its presence does not mean
    // success.
    QTest::newRow("no code") << QByteArray("{\"session_id\":\"s1\"}") << false << "s1"
                             << "the server answered without a session code";
    // An error text settles the reply whatever else it holds: the id stays empty although the
    // reply has one.
    QTest::newRow("error text") << QByteArray("{\"error\":\"account suspended\",\"session_id\":\"s1\",\"code\":\"X\"}")
                                << false << "" << "account suspended";
    // Only text counts as an error. The number 5 is passed over, and the reply then fails for its
    // missing code.
    QTest::newRow("error number") << QByteArray("{\"error\":5,\"session_id\":\"s1\"}") << false << "s1"
                                  << "the server answered without a session code";
    QTest::newRow("array") << QByteArray("[1]") << false << "" << "the server did not answer with a session";
    QTest::newRow("not json") << QByteArray("<html>") << false << "" << "the server did not answer with a session";
}

void TestRelayProtocol::sessionReply()
{
    QFETCH(QByteArray, reply);
    const km::RelaySessionReply read = km::parseRelaySession(StageJson::parse(reply));
    QFETCH(bool, ok);
    QCOMPARE(read.ok, ok);
    QFETCH(QString, id);
    QCOMPARE(read.sessionId, id);
    QFETCH(QString, error);
    QCOMPARE(read.error, error);
}

void TestRelayProtocol::roundReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("tally");
    QTest::newRow("whole") << QByteArray("{\"id\":\"rr-1\",\"round_ref\":\"r-000001\",\"phase\":\"open\","
                                         "\"tally\":{\"total\":3,\"a\":2,\"b\":1}}")
                           << true << "" << QByteArray("{\"total\":3,\"a\":2,\"b\":1}");
    QTest::newRow("no id") << QByteArray("{\"round_ref\":\"r-000001\"}") << false
                           << "the server answered without a round id" << QByteArray("{\"total\":0}");
    QTest::newRow("error") << QByteArray("{\"error\":\"closed\",\"id\":\"rr-1\"}") << false << "closed"
                           << QByteArray("{}");
    QTest::newRow("string") << QByteArray("\"rr-1\"") << false << "the server did not answer with a round"
                            << QByteArray("{}");
}

void TestRelayProtocol::roundReply()
{
    QFETCH(QByteArray, reply);
    const km::RelayRoundReply read = km::parseRelayRound(StageJson::parse(reply));
    QFETCH(bool, ok);
    QCOMPARE(read.ok, ok);
    QFETCH(QString, error);
    QCOMPARE(read.error, error);
    QFETCH(QByteArray, tally);
    // {} in the table marks the rows whose tally is not compared; the others must match byte for
    // byte.
    if (tally != "{}")
        QCOMPARE(read.tally.toCompactJson(), tally);
}

void TestRelayProtocol::tally_data()
{
    QTest::addColumn<QByteArray>("tally");
    QTest::addColumn<QByteArray>("expected");
    // Below three votes only the total and a numeric as_of_ms are passed on; the counts for a and
    // b are withheld.
    QTest::newRow("two withheld") << QByteArray("{\"total\":2,\"a\":1,\"b\":1,\"as_of_ms\":9}")
                                  << QByteArray("{\"total\":2,\"as_of_ms\":9}");
    QTest::newRow("as of text dropped") << QByteArray("{\"total\":1,\"a\":1,\"as_of_ms\":\"9\"}")
                                        << QByteArray("{\"total\":1}");
    // 2.5 rounds to 3 for the test against three, so a is shown, while the total itself is passed
    // on unrounded.
    QTest::newRow("two and a half rounds up") << QByteArray("{\"total\":2.5,\"a\":2}")
                                              << QByteArray("{\"total\":2.5,\"a\":2}");
    QTest::newRow("three shown") << QByteArray("{\"a\":2,\"total\":3,\"b\":1}")
                                 << QByteArray("{\"a\":2,\"total\":3,\"b\":1}");
    // Text is not read as a number, so the total becomes 0, which is again below three and drops
    // a.
    QTest::newRow("total text") << QByteArray("{\"total\":\"5\",\"a\":5}") << QByteArray("{\"total\":0}");
    QTest::newRow("null") << QByteArray("null") << QByteArray("{\"total\":0}");
    QTest::newRow("missing") << QByteArray() << QByteArray("{\"total\":0}");
}

void TestRelayProtocol::tally()
{
    QFETCH(QByteArray, tally);
    // An empty column means a default StageJson, the value of a tally that was not there, and not
    // a parse of empty bytes.
    const StageJson in = tally.isEmpty() ? StageJson() : StageJson::parse(tally);
    QFETCH(QByteArray, expected);
    QCOMPARE(km::parseRelayTally(in).toCompactJson(), expected);
}

void TestRelayProtocol::voteAndPicture()
{
    // An empty picture name must come out as null, not as an empty string. The time is past the
    // range of 32 bits and must still be written as a whole number.
    QCOMPARE(km::relayVoteJson(QStringLiteral("K7Q2"), QStringLiteral("http://v/K7Q2"), QString(), 1700000000123)
                 .toCompactJson(),
             QByteArray("{\"code\":\"K7Q2\",\"vote_url\":\"http://v/K7Q2\",\"qr\":null,\"rotated_ms\":1700000000123}"));
    QCOMPARE(km::relayVoteJson(QStringLiteral("K7Q2"), QStringLiteral("u"), QStringLiteral("session/qr-1.png"), 5)
                 .value(QStringLiteral("qr"))
                 .toString(),
             QStringLiteral("session/qr-1.png"));
    // The name holds the first 8 hex digits of a SHA-256; the digest of abc is a well-known test
    // value and begins ba7816bf.
    QCOMPARE(km::relayQrFileName(QStringLiteral("abc")), QStringLiteral("qr-ba7816bf.png"));
    // Against an independent digest, for an address with non-ASCII text.
    const QString address = QStringLiteral("https://vote.example/K7Q2?é");
    const QByteArray digest = QCryptographicHash::hash(address.toUtf8(), QCryptographicHash::Sha256).toHex().left(8);
    QCOMPARE(km::relayQrFileName(address), QStringLiteral("qr-%1.png").arg(QString::fromLatin1(digest)));
    QCOMPARE(km::relayQrFileName(address), km::relayQrFileName(address));
}

void TestRelayProtocol::backoff_data()
{
    QTest::addColumn<int>("attempt");
    QTest::addColumn<double>("factor");
    QTest::addColumn<int>("base");
    QTest::addColumn<int>("delay");
    // Negative attempts count as 0. The base is 1000 ms doubled per attempt and capped at 30000:
    // attempt 4 gives 16000, attempt 5 would give 32000.
    QTest::newRow("-3") << -3 << 1.0 << 1000 << 1000;
    QTest::newRow("0") << 0 << 1.0 << 1000 << 1000;
    QTest::newRow("1") << 1 << 1.0 << 2000 << 2000;
    QTest::newRow("4") << 4 << 1.0 << 16000 << 16000;
    QTest::newRow("5") << 5 << 1.0 << 30000 << 30000;
    QTest::newRow("12") << 12 << 1.0 << 30000 << 30000;
    // The delay is base times factor, with the factor held to at least 0.001 and the result to at
    // least 10 ms: 8000 * 0.001 = 8 becomes 10, while 16000 * 0.001 = 16 stands.
    QTest::newRow("factor 0, attempt 0") << 0 << 0.0 << 1000 << 10;
    QTest::newRow("factor 0, attempt 3") << 3 << 0.0 << 8000 << 10;
    QTest::newRow("factor 0, attempt 4") << 4 << 0.0 << 16000 << 16;
    QTest::newRow("factor 0, attempt 5") << 5 << 0.0 << 30000 << 30;
    // A negative factor is raised to the same 0.001, so 30000 gives 30.
    QTest::newRow("factor -1, attempt 5") << 5 << -1.0 << 30000 << 30;
    // 4000 * 0.0333 = 133.2, which comes out as 133 whole milliseconds.
    QTest::newRow("factor 0.0333") << 2 << 0.0333 << 4000 << 133;
}

void TestRelayProtocol::backoff()
{
    QFETCH(int, attempt);
    QFETCH(int, base);
    QCOMPARE(km::relayBackoffMs(attempt), base);
    QFETCH(double, factor);
    QFETCH(int, delay);
    QCOMPARE(km::relayReconnectDelayMs(attempt, factor), delay);
}

KM_TEST(TestRelayProtocol, "tst_relayprotocol")
#include "tst_relayprotocol.moc"
