/*
 * Checks how StageOscServer takes OSC from the network to stage commands. A message passes through
 * dispatch, which maps its address to a JSON envelope; the command reader then accepts or refuses
 * that envelope, and the server emits a command or an activity line. The first table calls
 * dispatch alone, the middle tests feed datagrams by hand through Listener, and the last test uses
 * real sockets. Reports are limited in time and number, so the state kept between datagrams
 * matters: most tests start from a fresh server, and two wait for a second to pass.
 */
#include "kmtest.h"
#include "oscpackets.h"
#include "../dmx/loopbacknet.h"

#include "stage/oscdecode.h"
#include "stage/stagecommand.h"
#include "stage/stageoscserver.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include <limits>

using km::OscArgument;
using km::OscMessage;
using km::StageCommand;
using km::StageJson;
using km::StageOscServer;
using km::StageOscSetup;
using namespace km::test::osc;

namespace {

// Arguments written as "i:2 f:0.5 d:inf s:text T F N b", the tag first.
OscMessage message(const QString &address, const QString &arguments = QString())
{
    OscMessage m;
    m.address = address;
    for (const QString &word : arguments.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        OscArgument a;
        // Empty words are skipped, so there is a first character to read. mid(2) steps over the
        // tag and the colon, and gives an empty text both for "s:" and for a bare tag such as "T".
        // Since words are split at blanks, a text argument cannot hold one.
        a.tag = word.at(0).toLatin1();
        const QString value = word.mid(2);
        switch (a.tag) {
        case 's':
        case 'S':
            a.text = value;
            break;
        case 'T':
            a.number = 1;
            break;
        case 'F':
        case 'N':
        case 'I':
        case 'b':
            break;
        default:
            // The two special values are matched by name, and other numbers go through a double.
            // That holds for "h" too: 2147483648 is exact as a double, so the tests at the 32-bit
            // limits are not blurred.
            a.number = value == QLatin1String("nan") ? std::numeric_limits<double>::quiet_NaN()
                : value == QLatin1String("inf")      ? std::numeric_limits<double>::infinity()
                                                     : value.toDouble();
        }
        m.arguments.append(a);
    }
    return m;
}

// What dispatch made of a message: the envelope's members after "cmd" as compact JSON, or
// "unknown: <complaint>", "complaint: <complaint>", or "silent".
QString dispatched(const OscMessage &m)
{
    StageJson envelope;
    bool unknownAddress = false;
    QString complaint;
    if (StageOscServer::dispatch(m, &envelope, &unknownAddress, &complaint)) {
        // The head is the same for every command, so it is checked once here and left out of the
        // expected texts.
        if (envelope.value(QStringLiteral("v")).toInt() != 1 || envelope.value(QStringLiteral("t")).toString() != "cmd")
            return QStringLiteral("bad envelope head");
        StageJson rest = StageJson::makeObject();
        // Members are copied in the envelope's own order.
        for (const km::StageJsonMember &member : envelope.members)
            if (member.key != QLatin1String("v") && member.key != QLatin1String("t"))
                rest.insert(member.key, member.value);
        return QString::fromUtf8(rest.toCompactJson());
    }
    // The flag is looked at before the complaint, because an unknown address comes with a
    // complaint as well and would otherwise be reported as an ordinary one.
    if (unknownAddress)
        return QStringLiteral("unknown: ") + complaint;
    if (!complaint.isEmpty())
        return QStringLiteral("complaint: ") + complaint;
    // No envelope, no complaint and a known address: the message was understood and deliberately
    // does nothing, as with the release of a button.
    return QStringLiteral("silent");
}

// A server that has been given an allow list without listening, and everything it said.
struct Listener {
    StageOscServer server;
    QList<StageCommand> commands;
    QStringList lines;

    // Called without a list, the listener accepts its sender: an empty list in the setup means no
    // filter here, though senderAllowed itself answers false for one.
    explicit Listener(const QStringList &allowed = {})
    {
        StageOscSetup setup;
        setup.enabled = true;
        setup.allowedSenders = allowed;
        setup.interfaceAddress = QStringLiteral("not an address"); // listen fails; the setup stays
        server.listen(setup);
        // The signals are connected after listen has failed, so the lists start empty and hold
        // what the datagrams cause.
        QObject::connect(&server, &StageOscServer::command, [this](const StageCommand &c) { commands << c; });
        // Warnings are stored bare and other levels get a prefix, so an expected line without one
        // also proves that the level was "warn".
        QObject::connect(&server, &StageOscServer::activity, [this](const QString &text, const QString &level) {
            lines << (level == QLatin1String("warn") ? text : QStringLiteral("(%1) %2").arg(level, text));
        });
    }
    void send(const QByteArray &bytes, const char *from = "127.0.0.1")
    {
        // This enters behind the socket but ahead of the allow list, so dropped senders can be
        // tested without a network.
        server.handleDatagram(bytes, QHostAddress(QLatin1String(from)));
    }
};

} // namespace

// The tables come first and the tests that depend on time and on kept state follow. The waiting
// tests need a little over a second each, and the socket test is skipped where it cannot get a
// network of its own.
class TestStageOscServer : public QObject {
    Q_OBJECT

private slots:
    void addressTable_data();
    void addressTable();
    void commandsCarryTheSenderAndReaderRules_data();
    void commandsCarryTheSenderAndReaderRules();
    void senderAllowed_data();
    void senderAllowed();
    void droppedSendersCountedAndWarnedOnceASecond();
    void troubleLinesShareOneSecond();
    void unknownAddressesReportedOnceEachUpTo64();
    void badMessageDoesNotStopTheRest();
    void listenRefusals_data();
    void listenRefusals();
    void socketRunsTheAllowListAndBoundsEachWakeUp();
};

// Arguments are written in the short form that message reads, and results in the form that
// dispatched returns. Dispatch checks types and numbers but not whether a command makes sense, so
// some envelopes that pass here are refused later by the command reader.
void TestStageOscServer::addressTable_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("result");

    QTest::newRow("page") << "/km/page" << "s:vote" << R"({"cmd":"page","page":"vote"})";
    QTest::newRow("page with a number") << "/km/page" << "i:3" << "complaint: /km/page wants a page name as a string";
    QTest::newRow("page form, press") << "/km/page/intro" << "i:1" << R"({"cmd":"page","page":"intro"})";
    QTest::newRow("page form, bare") << "/km/page/intro" << "" << R"({"cmd":"page","page":"intro"})";
    // A controller's button sends 1 on press and 0 on release. The release must neither turn the
    // page again nor cause a complaint.
    QTest::newRow("page form, release") << "/km/page/intro" << "i:0" << "silent";
    QTest::newRow("page form, float release") << "/km/page/intro" << "f:0" << "silent";
    // Everything after "/km/page/" is the name, so a slash does not start a new level as it does
    // for scores.
    QTest::newRow("page form, slashes kept") << "/km/page/a/b" << "" << R"({"cmd":"page","page":"a/b"})";
    QTest::newRow("visible T") << "/km/app/visible" << "T" << R"({"cmd":"app.visible","value":true})";
    QTest::newRow("visible F") << "/km/app/visible" << "F" << R"({"cmd":"app.visible","value":false})";
    // NaN is not equal to zero, so it counts as on, while the commands that pass their number
    // along refuse it.
    QTest::newRow("visible nan shows") << "/km/app/visible" << "f:nan" << R"({"cmd":"app.visible","value":true})";
    QTest::newRow("visible string") << "/km/app/visible" << "s:1" << "complaint: /km/app/visible wants 0 or 1";
    // Dispatch hands on 1.5 as it came. The table of whole packets below shows the reader turning
    // it down.
    QTest::newRow("opacity 1.5 unclamped") << "/km/app/opacity" << "f:1.5" << R"({"cmd":"app.opacity","value":1.5})";
    QTest::newRow("opacity nan") << "/km/app/opacity" << "f:nan"
                                 << "complaint: /km/app/opacity wants an opacity from 0 to 1";
    QTest::newRow("opacity inf") << "/km/app/opacity" << "d:inf"
                                 << "complaint: /km/app/opacity wants an opacity from 0 to 1";
    QTest::newRow("reload ignores arguments") << "/km/app/reload" << "s:x" << R"({"cmd":"app.reload"})";
    QTest::newRow("round open, kind only") << "/km/round/open" << "s:vote" << R"({"cmd":"round.open","kind":"vote","spec":{}})";
    QTest::newRow("round open with spec") << "/km/round/open" << R"(s:poll s:{"q":1})"
                                          << R"({"cmd":"round.open","kind":"poll","spec":{"q":1}})";
    QTest::newRow("round open, empty spec") << "/km/round/open" << "s:poll s:" << R"({"cmd":"round.open","kind":"poll","spec":{}})";
    // A second argument that is not text is passed over, just like a missing or empty one, and the
    // spec becomes an empty object. A text that parses to something other than an object is a
    // complaint instead.
    QTest::newRow("round open, spec not text") << "/km/round/open" << "s:poll i:4"
                                               << R"({"cmd":"round.open","kind":"poll","spec":{}})";
    QTest::newRow("round open, array spec") << "/km/round/open" << "s:poll s:[1]"
                                            << "complaint: /km/round/open wants a spec that is a JSON object";
    QTest::newRow("round open, no kind") << "/km/round/open" << ""
                                         << "complaint: /km/round/open wants a kind and a spec, both as strings";
    // An empty id is left out of the envelope and not sent as an empty round_id, so it reads the
    // same as naming no round.
    QTest::newRow("round close, empty id") << "/km/round/close" << "s:" << R"({"cmd":"round.close"})";
    QTest::newRow("round close with id") << "/km/round/close" << "s:r-1" << R"({"cmd":"round.close","round_id":"r-1"})";
    // With "/add" the number becomes a delta, and without it the new value of the score.
    QTest::newRow("score add") << "/km/score/red/add" << "i:2" << R"({"cmd":"score.add","team":"red","delta":2})";
    QTest::newRow("score set") << "/km/score/red" << "i:2" << R"({"cmd":"score.set","team":"red","value":2})";
    QTest::newRow("score add nan") << "/km/score/red/add" << "f:nan" << "complaint: /km/score/red/add wants a number";
    QTest::newRow("score set inf") << "/km/score/red" << "d:inf" << "complaint: /km/score/red wants a number";
    // An empty team makes the address itself unknown, so it is reported as such and not as a wrong
    // argument.
    QTest::newRow("score, no team") << "/km/score//add" << "i:1" << "unknown: nothing here answers to /km/score//add";
    QTest::newRow("score, deeper") << "/km/score/a/b" << "i:1" << "unknown: nothing here answers to /km/score/a/b";
    // No argument counts as a press and sends 1, like a pad on a control row of the MIDI map.
    QTest::newRow("control bare") << "/km/control/fog" << "" << R"({"cmd":"control","control_id":"fog","value":1})";
    QTest::newRow("control value") << "/km/control/fog" << "f:0.25" << R"({"cmd":"control","control_id":"fog","value":0.25})";
    QTest::newRow("control string") << "/km/control/fog" << "s:on"
                                    << "complaint: /km/control/fog wants a number, or nothing at all";
    QTest::newRow("control nan") << "/km/control/fog" << "f:nan"
                                 << "complaint: /km/control/fog wants a number, or nothing at all";
    QTest::newRow("control, empty id") << "/km/control/" << "" << "unknown: nothing here answers to /km/control/";
    QTest::newRow("state") << "/km/state" << R"(s:{"a":1})" << R"({"cmd":"state.set","patch":{"a":1}})";
    // Unlike the spec of a round, the patch has no default: an empty text is a complaint.
    QTest::newRow("state empty") << "/km/state" << "s:"
                                 << "complaint: /km/state wants a patch that is a JSON object, as a string";
    QTest::newRow("show start") << "/km/show/start" << "i:9" << R"({"cmd":"show.start"})";
    QTest::newRow("show stop") << "/km/show/stop" << "" << R"({"cmd":"show.stop"})";
    // Fractions are cut off towards zero, not rounded: 3.9 gives 3 and -2.5 gives -2.
    QTest::newRow("arm 3.9") << "/km/show/arm" << "d:3.9" << R"({"cmd":"show.arm","song_select":3})";
    QTest::newRow("arm -2.5") << "/km/show/arm" << "d:-2.5" << R"({"cmd":"show.arm","song_select":-2})";
    // Outside 32 bits: refused like NaN rather than clamped to some other song or cue.
    QTest::newRow("arm 1e300") << "/km/show/arm" << "d:1e300" << "complaint: /km/show/arm wants a song select number";
    QTest::newRow("arm 2^31") << "/km/show/arm" << "h:2147483648" << "complaint: /km/show/arm wants a song select number";
    // The limit applies to the number after its fraction is cut: 2147483647.9 becomes 2147483647,
    // the largest 32-bit value, and passes. The same holds at the lower end for -2147483648.5.
    QTest::newRow("arm 2^31 - 0.1") << "/km/show/arm" << "d:2147483647.9"
                                    << R"({"cmd":"show.arm","song_select":2147483647})";
    QTest::newRow("cue -2^31 - 0.5") << "/km/show/cue" << "d:-2147483648.5"
                                     << R"({"cmd":"show.cue","index":-2147483648})";
    QTest::newRow("cue -2^31 - 1") << "/km/show/cue" << "h:-2147483649" << "complaint: /km/show/cue wants a cue index";
    QTest::newRow("arm nan") << "/km/show/arm" << "f:nan" << "complaint: /km/show/arm wants a song select number";
    QTest::newRow("cue -1e300") << "/km/show/cue" << "d:-1e300" << "complaint: /km/show/cue wants a cue index";
    QTest::newRow("cue string") << "/km/show/cue" << "s:2" << "complaint: /km/show/cue wants a cue index";
    QTest::newRow("outside /km/") << "/lights/go" << "" << "unknown: nothing here answers to /lights/go";
    QTest::newRow("case matters") << "/KM/show/start" << "" << "unknown: nothing here answers to /KM/show/start";
    QTest::newRow("unknown under /km/") << "/km/nothing" << "" << "unknown: nothing here answers to /km/nothing";
}

void TestStageOscServer::addressTable()
{
    QFETCH(QString, address);
    QFETCH(QString, arguments);
    QFETCH(QString, result);
    // dispatch is static and no server is made, so neither the allow list nor the limits on
    // reports can affect a row.
    QCOMPARE(dispatched(message(address, arguments)), result);
}

// These rows are whole packets and pass through decoding, dispatch and the command reader. The
// wording tells who refused: dispatch names the address and what it wants, while the reader's
// refusals read "OSC", the address and "err.args".
void TestStageOscServer::commandsCarryTheSenderAndReaderRules_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("described"); // the command's log text, empty when none was made
    QTest::addColumn<QString>("said");

    QTest::newRow("score add") << msg("/km/score/red/add", ",i", int32(2)) << "score.add red +2" << "";
    QTest::newRow("arm truncates") << msg("/km/show/arm", ",d", float64(3.9)) << "show.arm 3" << "";
    QTest::newRow("arm far out") << msg("/km/show/arm", ",d", float64(1e300)) << ""
                                 << "/km/show/arm wants a song select number";
    // Page names of up to 64 characters; a longer one is refused, and a long address is cut in
    // the line that says so.
    const QByteArray name64(64, 'p');
    QTest::newRow("page name of 64") << msg("/km/page/" + name64) << "page " + QString::fromLatin1(name64) << "";
    QTest::newRow("page name of 65") << msg("/km/page/" + name64 + "q") << ""
                                     << "OSC /km/page/" + QString::fromLatin1(name64) + "q: err.args";
    // The address is cut to 80 characters: the 9 of "/km/page/" and 71 of the name, followed by
    // three dots.
    QTest::newRow("page name of 2000") << msg("/km/page/" + QByteArray(2000, 'p')) << ""
                                       << "OSC /km/page/" + QString(71, QLatin1Char('p')) + "...: err.args";
    QTest::newRow("page name of 65 as text") << msg("/km/page", ",s", str(name64 + "q")) << ""
                                             << "OSC /km/page: err.args";
    QTest::newRow("opacity 0.5") << msg("/km/app/opacity", ",f", float32(0.5f)) << "app.opacity 0.5" << "";
    QTest::newRow("opacity nan") << msg("/km/app/opacity", ",f", float32(std::numeric_limits<float>::quiet_NaN()))
                                 << "" << "/km/app/opacity wants an opacity from 0 to 1";
    QTest::newRow("score inf") << msg("/km/score/red", ",d", float64(std::numeric_limits<double>::infinity())) << ""
                               << "/km/score/red wants a number";
    // The bus decides about 1.5; the command reader already refuses it.
    QTest::newRow("opacity 1.5") << msg("/km/app/opacity", ",f", float32(1.5f)) << "" << "OSC /km/app/opacity: err.args";
    // Dispatch makes an envelope from this, as the address table shows, and the command reader
    // then refuses the kind.
    QTest::newRow("round of kind vote") << msg("/km/round/open", ",s", str("vote")) << ""
                                        << "OSC /km/round/open: err.args";
    // The address still counts as the page form with an empty name, so the reader refuses it; an
    // empty control id, in contrast, is an unknown address.
    QTest::newRow("empty page name") << msg("/km/page/") << "" << "OSC /km/page/: err.args";
    // An OSC string ends with a null byte, and these four bytes have none, so decoding fails
    // before any address is looked up.
    QTest::newRow("not OSC") << QByteArray("/km/") << "" << "OSC from 127.0.0.1: that packet is not OSC";
}

void TestStageOscServer::commandsCarryTheSenderAndReaderRules()
{
    QFETCH(QByteArray, packet);
    QFETCH(QString, described);
    QFETCH(QString, said);
    // A new listener for each row is needed, as a server that has just complained stays quiet for
    // a second and would swallow the next row's line.
    Listener listener;
    listener.send(packet);
    if (described.isEmpty()) {
        QVERIFY(listener.commands.isEmpty());
    } else {
        QCOMPARE(listener.commands.size(), 1);
        const StageCommand &c = listener.commands.first();
        QCOMPARE(StageCommand::describe(c), described);
        QCOMPARE(int(c.source), int(km::SourceOsc));
        // The sender's address travels in the command's name, which tells whoever handles the
        // command where it came from.
        QCOMPARE(c.name, QStringLiteral("127.0.0.1"));
        QVERIFY(c.id.isEmpty());
    }
    // The whole list is compared, so an accepted packet must not cause a line and a refused one
    // must cause exactly one.
    QCOMPARE(listener.lines, said.isEmpty() ? QStringList() : QStringList {said});
}

void TestStageOscServer::senderAllowed_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("in a /8") << "10.1.2.3" << QStringList {"10.0.0.0/8"} << true;
    QTest::newRow("outside a /8") << "192.168.0.2" << QStringList {"10.0.0.0/8"} << false;
    // An IPv4 sender can show up in its IPv6-mapped form. It is treated as the IPv4 address, and
    // an entry written in the mapped form is too, so the two forms match each other.
    QTest::newRow("mapped sender") << "::ffff:10.1.2.3" << QStringList {"10.1.2.3"} << true;
    QTest::newRow("mapped sender in a subnet") << "::ffff:10.1.2.3" << QStringList {"10.0.0.0/8"} << true;
    QTest::newRow("mapped entry") << "10.1.2.3" << QStringList {"::ffff:10.1.2.3"} << true;
    QTest::newRow("blanks around entries") << "127.0.0.1" << QStringList {" 10.0.0.1", " 127.0.0.1 "} << true;
    // IPv4 has 32 bits, so a prefix of 40 is invalid. That entry is skipped and the search goes on
    // to the next one.
    QTest::newRow("bad prefix skipped") << "10.1.2.3" << QStringList {"10.0.0.0/40", "10.1.2.3"} << true;
    QTest::newRow("word skipped") << "10.1.2.3" << QStringList {"desk", "", "10.1.0.0/16"} << true;
    // Bad entries match nobody, so a list made up of them keeps everyone out and does not turn
    // into an open door.
    QTest::newRow("only bad entries") << "10.1.2.3" << QStringList {"desk", "10.0.0.0/40"} << false;
    // The function itself allows nobody with an empty list. Not filtering at all in that case is
    // the server's decision, which the listeners without a list rely on.
    QTest::newRow("empty list") << "10.1.2.3" << QStringList {} << false;
    QTest::newRow("IPv6 sender") << "fe80::1" << QStringList {"fe80::/10"} << true;
}

void TestStageOscServer::senderAllowed()
{
    QFETCH(QString, sender);
    QFETCH(QStringList, list);
    QFETCH(bool, allowed);
    QCOMPARE(StageOscServer::senderAllowed(QHostAddress(sender), list), allowed);
}

void TestStageOscServer::droppedSendersCountedAndWarnedOnceASecond()
{
    Listener listener({QStringLiteral("10.0.0.0/8")});
    const QByteArray start = msg("/km/show/start");
    listener.send(start, "10.1.2.3");
    QCOMPARE(listener.commands.size(), 1);
    listener.send(start, "192.168.0.2");
    listener.send(start, "192.168.0.2");
    // Both datagrams are counted although the second came within the same second and made no line,
    // so the count and not the number of lines tells how many were dropped.
    QCOMPARE(listener.server.droppedCount(), qint64(2));
    QCOMPARE(listener.lines,
             QStringList {"OSC from 192.168.0.2 is not on the allowed list and was dropped (1 so far)"});
    // The wait is a little longer than the one second limit, so that the next warning is certain
    // to be due.
    QTest::qWait(1050);
    listener.send(start, "192.168.0.3");
    QCOMPARE(listener.lines.size(), 2);
    // The line gives the total since the start: two drops from the first sender and one from the
    // second make 3.
    QCOMPARE(listener.lines.last(),
             QStringLiteral("OSC from 192.168.0.3 is not on the allowed list and was dropped (3 so far)"));
    QCOMPARE(listener.commands.size(), 1);
}

// Three different kinds of trouble arrive at once: a packet that does not decode, a wrong argument
// and a refusal by the reader. They share one limit, so the first one silences the other two.
void TestStageOscServer::troubleLinesShareOneSecond()
{
    Listener listener;
    listener.send("junk");
    listener.send(msg("/km/app/opacity", ",s", str("x")));
    listener.send(msg("/km/round/open", ",s", str("vote")));
    QCOMPARE(listener.lines, QStringList {"OSC from 127.0.0.1: that packet is not OSC"});
    // The allow-list warning has a limit of its own; unknown addresses have none.
    listener.send(msg("/km/elsewhere"));
    QCOMPARE(listener.lines.size(), 2);
    QTest::qWait(1050);
    listener.send(msg("/km/app/opacity", ",s", str("x")));
    // The line that was swallowed above is reported now, so the limit only holds lines back for a
    // time and does not remember their texts.
    QCOMPARE(listener.lines.last(), QStringLiteral("/km/app/opacity wants an opacity from 0 to 1"));
}

void TestStageOscServer::unknownAddressesReportedOnceEachUpTo64()
{
    Listener listener;
    for (int i = 0; i < 100; ++i)
        listener.send(msg("/km/nothing"));
    // A hundred messages to one address give one line, because the server remembers the addresses
    // it has reported.
    QCOMPARE(listener.lines, QStringList {"nothing here answers to /km/nothing"});
    for (int i = 0; i < 100; ++i)
        listener.send(msg("/km/x" + QByteArray::number(i)));
    // "/km/nothing" took the first of the 64 places, which leaves 63 for x0 to x62. The addresses
    // from x63 on are not reported, which keeps the list from growing without end.
    QCOMPARE(listener.lines.size(), 64);
    QCOMPARE(listener.lines.last(), QStringLiteral("nothing here answers to /km/x62"));
    // Closing forgets them.
    listener.server.close();
    listener.send(msg("/km/nothing"));
    QCOMPARE(listener.lines.size(), 65);
}

void TestStageOscServer::badMessageDoesNotStopTheRest()
{
    Listener listener;
    // The good message is put last on purpose: it runs only if the two before it do not end the
    // handling of the bundle.
    listener.send(bundle({msg("/km/unknown"), msg("/km/app/opacity", ",s", str("x")), msg("/km/show/start")}));
    QCOMPARE(listener.commands.size(), 1);
    QCOMPARE(StageCommand::describe(listener.commands.first()), QStringLiteral("show.start"));
    // Both lines appear although they come in the same moment, since unknown addresses do not use
    // up the limit on trouble lines.
    QCOMPARE(listener.lines, (QStringList {"nothing here answers to /km/unknown",
                                           "/km/app/opacity wants an opacity from 0 to 1"}));
}

void TestStageOscServer::listenRefusals_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("interfaceAddress");
    QTest::addColumn<QStringList>("senders");
    QTest::addColumn<QString>("error");

    // The address is a usable one, so the refusal can only come from the switch.
    QTest::newRow("off") << false << "127.0.0.1" << QStringList() << "OSC is off";
    // An empty interface means all addresses and an empty list means all senders. Either is
    // accepted alone, but not both together.
    QTest::newRow("everybody") << true << "" << QStringList()
                               << "OSC needs either an interface to listen on or a list of senders to accept; it will "
                                  "not listen to every address from everybody";
    QTest::newRow("no address") << true << "desk\x1b" << QStringList()
                                << "\"desk\x1b\" is not an address this machine can listen on";
    // The address is from a block reserved for documentation, so no interface should have it and
    // the bind itself fails. The setup names no port, so the text also shows the default one,
    // 7782.
    QTest::newRow("not this machine") << true << "192.0.2.1" << QStringList()
                                      << "OSC could not listen on 192.0.2.1 port 7782 (The address is not available)";
}

void TestStageOscServer::listenRefusals()
{
    QFETCH(bool, enabled);
    QFETCH(QString, interfaceAddress);
    QFETCH(QStringList, senders);
    QFETCH(QString, error);
    StageOscServer server;
    StageOscSetup setup;
    setup.enabled = enabled;
    setup.interfaceAddress = interfaceAddress;
    setup.allowedSenders = senders;
    QVERIFY(!server.listen(setup));
    // After a refusal the server has to look closed in every respect: not listening, port 0, and
    // the reason kept in lastError.
    QVERIFY(!server.isListening());
    QCOMPARE(server.listeningPort(), 0);
    QCOMPARE(server.lastError(), error);
}

void TestStageOscServer::socketRunsTheAllowListAndBoundsEachWakeUp()
{
    QString why;
    // The test binds the usual fixed port, which another program on the machine might hold. A
    // network of its own rules that out, and where none can be had the test is skipped and does
    // not fail.
    if (!km::test::enterOwnNetwork(&why))
        QSKIP(qPrintable(QStringLiteral("no network namespace of our own here: ") + why));

    StageOscServer server;
    StageOscSetup setup;
    setup.enabled = true;
    setup.port = 0; // the usual port
    setup.allowedSenders = {QStringLiteral("127.0.0.1")};
    // No interface is named, which is accepted here because the setup has a list of senders.
    QVERIFY2(server.listen(setup), qPrintable(server.lastError()));
    QVERIFY(server.isListening());
    QCOMPARE(server.listeningPort(), 7782);

    // A second listener on the same port is refused, not shared.
    StageOscServer second;
    QVERIFY(!second.listen(setup));
    // Only the start of the text is compared, because the reason in the brackets comes from the
    // system.
    QVERIFY2(second.lastError().startsWith(QStringLiteral("OSC could not listen on 0.0.0.0 port 7782 (")),
             qPrintable(second.lastError()));

    QList<StageCommand> commands;
    QStringList lines;
    connect(&server, &StageOscServer::command, this, [&](const StageCommand &c) { commands << c; });
    connect(&server, &StageOscServer::activity, this, [&](const QString &text, const QString &) { lines << text; });

    QUdpSocket stranger;
    // The two sockets are bound to different loopback addresses, so the server sees two senders on
    // one machine.
    QVERIFY(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    QUdpSocket desk;
    QVERIFY(desk.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    stranger.writeDatagram(msg("/km/show/start"), QHostAddress(QStringLiteral("127.0.0.1")), 7782);
    // The datagram is handled once the event loop runs, so the check is repeated until the count
    // arrives or the time is up.
    QTRY_COMPARE(server.droppedCount(), qint64(1));
    QCOMPARE(lines, QStringList {"OSC from 127.0.0.2 is not on the allowed list and was dropped (1 so far)"});

    // 200 datagrams wait; one wake-up handles 64 of them, the rest follow.
    for (int i = 0; i < 200; ++i)
        desk.writeDatagram(msg("/km/score/red", ",i", int32(i)), QHostAddress(QStringLiteral("127.0.0.1")), 7782);
    // Sleeping does not run the event loop, so the datagrams pile up at the socket. The direct
    // call below is then one wake-up with a full queue; waiting with qWait would already have
    // handled some of them.
    QThread::msleep(200);
    server.onDatagrams();
    QCOMPARE(commands.size(), StageOscServer::MaxDatagramsPerWake);
    // The server has to come back for the rest without new traffic to wake it. After the first 64,
    // two more full rounds and one of 8 make up the 200.
    QTRY_COMPARE(commands.size(), 200);
    // The values count up from 0, so this proves that nothing was lost, doubled or reordered
    // between the rounds.
    for (int i = 0; i < 200; ++i)
        QCOMPARE(commands.at(i).value, double(i));
    QCOMPARE(commands.first().name, QStringLiteral("127.0.0.1"));

    server.close();
    QVERIFY(!server.isListening());
    QCOMPARE(server.listeningPort(), 0);
}

KM_TEST(TestStageOscServer, "tst_stageoscserver")
#include "tst_stageoscserver.moc"
