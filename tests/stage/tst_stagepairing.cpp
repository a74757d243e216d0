/*
 * Checks how phones pair with the LAN remote, by QR offer or by PIN, and how the remote answers
 * discovery. Many tests drive a StageDeviceRegistry directly and pass the time into each call, so
 * expiry edges are tested to the millisecond without waiting. Others start a real host through
 * RemoteRig, and some of those let a Python client pair with it over the network, as a check
 * independent of the Phone helper here. A PIN pairing takes two steps: a hello that returns a
 * nonce and a server key, then a finish that proves knowledge of the PIN with them.
 */
#include "kmtest.h"

#include "busrig.h"
#include "testfiles.h"

#include "stage/remote/stagecontrolhost.h"
#include "stage/remote/stagecontrolserver.h"
#include "stage/remote/stagecontrolsetup.h"
#include "stage/remote/stagedevices.h"
#include "stage/remote/stagediscovery.h"
#include "stage/remote/stagesigning.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

namespace {

// The start of time for the registry tests, in milliseconds. The limits below are written as
// offsets from it.
constexpr qint64 T0 = 1'700'000'000'000;
// The usual source address of a try. Tries are limited per address, so tests that need more than
// five in a minute use others as well.
const QString kHere = QStringLiteral("192.0.2.7");

// The phone's half of one exchange, computed with the player's own primitives.
struct Phone {
    // Each Phone gets a key pair of its own, used for every exchange it makes. Its 32-byte public
    // key becomes 43 base64url characters.
    QByteArray privateKey = km::newPrivateKey();
    QString publicText() const { return QString::fromLatin1(km::base64UrlEncode(km::x25519PublicKey(privateKey))); }
    // Both sides reach the same shared secret from their own private key and the other's public
    // key. HKDF mixes in the nonce and a label to make a 32-byte key, and the HMAC under that key
    // covers "client", the nonce and the PIN. The PIN itself is therefore not sent, and a proof
    // fits one exchange only. The result is 64 lower-case hex digits; pinRefusals() shows that
    // upper case is refused.
    QString proof(const km::StagePinHello &hello, const QString &pin) const
    {
        const QByteArray nonce = km::base64UrlDecode(hello.nonceText);
        const QByteArray shared = km::x25519Shared(privateKey, km::base64UrlDecode(hello.serverPublicKey));
        const QByteArray key = km::hkdfSha256(shared, nonce, "kmstage1-pin", 32);
        return QString::fromLatin1(km::hmacSha256(key, "client" + nonce + pin.toUtf8()).toHex());
    }
};

// Loading at T0 also starts the age of the first PIN, which is why the hello edges below lie at T0
// + 299999 and T0 + 300000.
km::StageDeviceRegistry freshRegistry()
{
    km::StageDeviceRegistry registry;
    registry.load(QString(), T0);
    return registry;
}

// Port 0 makes the system pick an unused port. The probe closes when it goes out of scope, which
// leaves the port for the host to bind.
int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

// The stage bus and the LAN remote's host on their own threads, state in a scratch folder.
struct RemoteRig {
    // Members are destroyed in reverse order, and that order matters: the stage is given a pointer
    // to show, the host a pointer to stage, and both keep their state under dir. Each must come
    // after what it uses.
    QTemporaryDir dir;
    const km::Show show = km::test::busShow();
    km::StageHost stage;
    km::StageControlHost host;

    // The stage goes first because the host is started on top of it. False means that one of the
    // two did not start, and the callers check it with QVERIFY.
    bool start()
    {
        if (!stage.start(km::test::busSetup(dir.filePath("bus")), &show))
            return false;
        km::StageControlSetup setup;
        setup.stateFolder = dir.filePath("remote");
        setup.port = freePort();
        return host.start(setup, &stage);
    }

    // Stops in the reverse of the starting order, so that the host's thread no longer runs when
    // the stage it points to goes. This also covers a test that returns early from a failed check.
    ~RemoteRig()
    {
        host.stop();
        stage.stop();
    }
};

// True only if the interpreter exists and can import the cryptography module. The file check comes
// first, so no process is started where there is no python3; tests that need the client skip
// themselves on false.
bool havePinClient()
{
    return QFile::exists(QStringLiteral("/usr/bin/python3"))
           && QProcess::execute(QStringLiteral("/usr/bin/python3"), {"-c", "import cryptography"}) == 0;
}

// Runs the Python peer against the host on the given port and returns the JSON object it prints. A
// client that fails still has its output parsed, after a warning. A timeout or unreadable output
// gives an empty object, whose values read as 0 or empty, so the caller's comparison with a real
// status fails instead of passing by accident.
QJsonObject runPinClient(int port, const QString &pin, const QString &mode, const QStringList &more = {})
{
    QProcess client;
    client.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{km::test::sourceDir() + QStringLiteral("/tests/peers/pin_client.py"), QString::number(port),
                             pin, mode}
                     + more);
    // The host answers on its own thread; this one only waits. The client's end may be taken
    // by the events processed here, after which waitForFinished answers false at once: ask the
    // state, not the wait, or the loop spins for ever (seen beside a busy run).
    QElapsedTimer waited;
    waited.start();
    while (client.state() != QProcess::NotRunning && waited.elapsed() < 60000) {
        // Short waits alternate with event processing, so signals queued from the host's thread
        // still reach this one while the client runs.
        client.waitForFinished(50);
        QCoreApplication::processEvents();
    }
    if (client.state() != QProcess::NotRunning) {
        // The second wait lets the killed process end before its QProcess is destroyed.
        client.kill();
        client.waitForFinished(5000);
        qWarning("pin client: no end within a minute");
        return {};
    }
    const QByteArray out = client.readAllStandardOutput();
    if (client.exitCode() != 0)
        qWarning("pin client: %s %s", out.constData(), client.readAllStandardError().constData());
    return QJsonDocument::fromJson(out).object();
}

} // namespace

class TestStagePairing : public QObject {
    Q_OBJECT

private slots:
    // Follows one offer through a late claim, a good claim and a repeated claim, then checks how
    // many offers may be open at once.
    void qrOffersAreClaimedOnce()
    {
        km::StageDeviceRegistry registry = freshRegistry();
        const km::StageQrOffer offer = registry.offer(QStringLiteral("band"), T0, 120000);
        // In base64url, 22 characters carry 16 bytes and 43 characters carry 32.
        QCOMPARE(offer.token.size(), 22);
        QCOMPARE(offer.secret.size(), 43);
        QString error;
        int status = 0;
        // The end of the offer is exclusive: a claim at exactly 120000 ms is late, and the one
        // below at 119999 ms is in time. That second claim succeeds after the first, so a refused
        // claim must leave the offer in place.
        QVERIFY(registry.claimOffer(offer.token, "x", "c", kHere, T0 + 120000, &error, &status).deviceId.isEmpty());
        QCOMPARE(status, 410);
        QCOMPARE(error, QStringLiteral("That pairing code has expired. Show the QR again."));
        // The claim carries untidy text on purpose. Runs of spaces in the name shrink to one and
        // the ends are trimmed, while the client text of 100 characters is cut to 64.
        const km::StageDevice device = registry.claimOffer(offer.token, "  Side   stage  ", QString(100, 'c'), kHere,
                                                           T0 + 119999, &error, &status);
        QCOMPARE(status, 200);
        QCOMPARE(device.name, QStringLiteral("Side stage"));
        QCOMPARE(device.role, QStringLiteral("band"));
        QCOMPARE(device.secret, offer.secret);
        QCOMPARE(device.client.size(), 64);
        QCOMPARE(device.pairedBy, QStringLiteral("qr"));
        // The time is well inside the offer's life, so the 410 comes from the offer having been
        // used.
        QVERIFY(registry.claimOffer(offer.token, "x", "c", kHere, T0 + 1, &error, &status).deviceId.isEmpty());
        QCOMPARE(status, 410);

        // Nine offers are made and eight are kept. The oldest gives way, so its token is refused
        // although it was neither used nor expired.
        const km::StageQrOffer first = registry.offer(QStringLiteral("operator"), T0, 120000);
        for (int i = 0; i < 8; ++i)
            registry.offer(QStringLiteral("operator"), T0, 120000);
        QCOMPARE(registry.offerCount(), 8);
        QVERIFY(registry.claimOffer(first.token, "x", "c", kHere, T0 + 1, &error, &status).deviceId.isEmpty());
        QCOMPARE(registry.claimOffer(QString(), "", "", kHere, T0 + 1, &error, &status).deviceId, QString());
        QCOMPARE(status, 410);
    }

    // Goes through a whole PIN exchange on the registry and then unwraps the secret as a phone
    // would, to show that both sides end with the same one.
    void pinPairsAndWrapsTheSecret()
    {
        km::StageDeviceRegistry registry = freshRegistry();
        const QString pin = registry.pin;
        QCOMPARE(pin.size(), 6);
        Phone phone;
        const km::StagePinHello hello = registry.pinHello(phone.publicText(), T0 + 10);
        QVERIFY(hello.ok);
        QCOMPARE(hello.nonceText.size(), 22);
        // An exchange has its own two minutes, counted from its hello and not from the making of
        // the PIN.
        QCOMPARE(hello.expiryMs, T0 + 10 + 120000);
        const km::StagePinResult result = registry.pinFinish(hello.nonceText, phone.proof(hello, pin), "Tab", "band",
                                                             kHere, T0 + 20);
        QVERIFY2(result.ok, qPrintable(result.error));
        // What is wrapped is the secret's text of 43 characters, not the 32 bytes behind it. Those
        // 43 bytes take 58 base64url characters.
        QCOMPARE(result.secretWrapped.size(), 58);
        QCOMPARE(result.device.role, QStringLiteral("band"));
        QCOMPARE(result.device.pairedBy, QStringLiteral("pin"));
        QVERIFY(result.device.client.isEmpty());
        // Unwrapped with the phone's own view of the exchange.
        const QByteArray nonce = km::base64UrlDecode(hello.nonceText);
        const QByteArray shared = km::x25519Shared(phone.privateKey, km::base64UrlDecode(hello.serverPublicKey));
        // The label differs from the one used for the proof, so the wrapping stream and the proof
        // key are unrelated although the shared secret and nonce are the same. One stream byte is
        // needed for each of the 43 characters.
        const QByteArray stream = km::hkdfSha256(shared, nonce, "kmstage1-wrap", 43);
        QByteArray secret = km::base64UrlDecode(result.secretWrapped);
        // Wrapping is a plain XOR with the stream, so applying the same stream again restores the
        // text.
        for (int i = 0; i < secret.size(); ++i)
            secret[i] = char(secret[i] ^ stream[i]);
        QVERIFY(km::isBase64Url(QString::fromLatin1(secret)));
        QCOMPARE(QString::fromLatin1(secret), registry.findDevice(result.device.deviceId).secret);
        // The same nonce again.
        QCOMPARE(registry.pinFinish(hello.nonceText, phone.proof(hello, pin), "", "", kHere, T0 + 30).status, 410);
    }

    // Each row: what the phone does, and the status of the step that is refused.
    void pinRefusals_data()
    {
        // The kind picks a branch in pinRefusals(); status and error are what the last call of
        // that branch must answer.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const QString size = QStringLiteral("That key was the wrong size.");
        QTest::newRow("no key") << "no key" << 400 << size;
        QTest::newRow("42 characters") << "42 characters" << 400 << size;
        QTest::newRow("31 bytes") << "31 bytes" << 400 << size;
        // This hello is wrong twice, with a short key and a PIN 400000 ms old. The 400 fixes the
        // order of the checks: size first, then age.
        QTest::newRow("wrong size beats an old PIN") << "old pin short key" << 400 << size;
        QTest::newRow("hello at 299999 ms") << "299999" << 200 << QString();
        QTest::newRow("hello at 300000 ms") << "300000" << 410
                                            << QStringLiteral("The PIN has expired. Ask for a new one on the player.");
        QTest::newRow("a reused nonce after a 401") << "reused nonce" << 410
                                                    << QStringLiteral("That PIN exchange has expired. Ask for a new PIN.");
        QTest::newRow("finish at expiry") << "expired exchange" << 410
                                          << QStringLiteral("That PIN exchange has expired. Ask for a new PIN.");
        QTest::newRow("upper-case proof") << "upper case" << 401 << QStringLiteral("That PIN was not accepted.");
        QTest::newRow("an all-zero key") << "zero key" << 400 << QStringLiteral("That key was not accepted.");
        QTest::newRow("a sixth try from one address") << "sixth try" << 429 << QStringLiteral("Too many tries. Wait a minute.");
        QTest::newRow("nine hellos push the first out") << "nine hellos" << 410
                                                        << QStringLiteral("That PIN exchange has expired. Ask for a new PIN.");
    }

    // Plays one scenario per row through two small helpers and compares only the last answer at
    // the end.
    void pinRefusals()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QString, error);
        km::StageDeviceRegistry registry = freshRegistry();
        const QString pin = registry.pin;
        Phone phone;
        // Each helper call overwrites these two, so a scenario that cares about an earlier step
        // has to check it before going on.
        int got = 0;
        QString said;
        const auto hello = [&](const QString &key, qint64 at) {
            const km::StagePinHello h = registry.pinHello(key, at);
            got = h.status;
            said = h.error;
            return h;
        };
        const auto finish = [&](const km::StagePinHello &h, const QString &proof, const QString &address, qint64 at) {
            const km::StagePinResult r = registry.pinFinish(h.nonceText, proof, "P", "", address, at);
            got = r.status;
            said = r.error;
            return r;
        };
        if (kind == "no key") {
            hello(QString(), T0);
        } else if (kind == "42 characters") {
            hello(phone.publicText().left(42), T0);
        } else if (kind == "31 bytes") {
            // 31 bytes encode to 42 valid characters, so this is refused for its length and not
            // for its alphabet.
            hello(QString::fromLatin1(km::base64UrlEncode(QByteArray(31, 'k'))), T0);
        } else if (kind == "old pin short key") {
            hello(QStringLiteral("abc"), T0 + 400000);
        } else if (kind == "299999") {
            hello(phone.publicText(), T0 + 299999);
        } else if (kind == "300000") {
            hello(phone.publicText(), T0 + 300000);
        } else if (kind == "reused nonce") {
            const km::StagePinHello h = hello(phone.publicText(), T0);
            // The wrong proof uses the nonce up. The right PIN on the same nonce then gets 410, so
            // each guess costs a new hello.
            finish(h, phone.proof(h, QStringLiteral("x")), kHere, T0 + 1);
            QCOMPARE(got, 401);
            finish(h, phone.proof(h, pin), kHere, T0 + 2);
        } else if (kind == "expired exchange") {
            const km::StagePinHello h = hello(phone.publicText(), T0);
            // The hello at T0 expires at T0 + 120000, and that very millisecond already counts as
            // too late even with a correct proof.
            finish(h, phone.proof(h, pin), kHere, T0 + 120000);
        } else if (kind == "upper case") {
            const km::StagePinHello h = hello(phone.publicText(), T0);
            // The digits are right and only their case differs, yet this counts towards the five
            // wrong PINs like any other bad proof.
            finish(h, phone.proof(h, pin).toUpper(), kHere, T0 + 1);
            QCOMPARE(registry.wrongPins, 1);
        } else if (kind == "zero key") {
            // The key has the right size, so the hello accepts it and the refusal comes at the
            // finish. Its status is 400 and not 401, but it still adds to the wrong PINs.
            const km::StagePinHello h = hello(QString::fromLatin1(km::base64UrlEncode(QByteArray(32, '\0'))), T0);
            QCOMPARE(got, 200);
            finish(h, QString(64, '0'), kHere, T0 + 1);
            QCOMPARE(registry.wrongPins, 1);
        } else if (kind == "sixth try") {
            // Successful finishes count as tries too. Five from one address use up its minute, and
            // the PIN stays valid for all of them.
            for (int i = 0; i < 5; ++i) {
                const km::StagePinHello h = hello(phone.publicText(), T0 + i);
                QVERIFY(finish(h, phone.proof(h, pin), kHere, T0 + i).ok);
            }
            // Another address is not held back by the first one's tries, so the limit belongs to
            // the address and not to the PIN.
            const km::StagePinHello other = hello(phone.publicText(), T0 + 10);
            QVERIFY(finish(other, phone.proof(other, pin), QStringLiteral("192.0.2.8"), T0 + 10).ok);
            // The first try was at T0, so at T0 + 59999 it is still within the minute and the
            // sixth is refused despite a right proof.
            const km::StagePinHello h = hello(phone.publicText(), T0 + 59999);
            finish(h, phone.proof(h, pin), kHere, T0 + 59999);
        } else if (kind == "nine hellos") {
            // Eight further hellos fill the eight places for open exchanges and push out the
            // first. Its finish fails although its proof is right and only 2 ms have passed.
            const km::StagePinHello first = hello(phone.publicText(), T0);
            for (int i = 0; i < 8; ++i)
                hello(phone.publicText(), T0 + 1);
            QCOMPARE(registry.pinExchangeCount(), 8);
            finish(first, phone.proof(first, pin), kHere, T0 + 2);
        }
        QCOMPARE(got, status);
        QCOMPARE(said, error);
    }

    // Wrong PINs are counted over all addresses together, and the lock holds until newPin() is
    // called.
    void fiveWrongPinsLockUntilANewPin()
    {
        km::StageDeviceRegistry registry = freshRegistry();
        Phone phone;
        for (int i = 0; i < 5; ++i) {
            const km::StagePinHello h = registry.pinHello(phone.publicText(), T0 + i);
            // Every try comes from a different address, so the limit per address cannot answer
            // first and hide the count of wrong PINs.
            QCOMPARE(registry.pinFinish(h.nonceText, QString(64, 'f'), "", "", QStringLiteral("10.0.0.%1").arg(i), T0 + i)
                         .status,
                     401);
        }
        QVERIFY(registry.shownPin().isEmpty());
        const QString locked = QStringLiteral("Too many wrong PINs. Press New PIN on the player.");
        // While locked, even the hello is refused, so a phone learns of the lock before it sends a
        // proof.
        QCOMPARE(registry.pinHello(phone.publicText(), T0 + 10).error, locked);
        const QString pin = registry.newPin(T0 + 20);
        // A new PIN clears the lock: it is shown again and a full exchange with it succeeds.
        QCOMPARE(registry.shownPin(), pin);
        const km::StagePinHello h = registry.pinHello(phone.publicText(), T0 + 30);
        QVERIFY(h.ok);
        QVERIFY(registry.pinFinish(h.nonceText, phone.proof(h, pin), "", "", kHere, T0 + 31).ok);
    }

    // The real host on its threads, paired from a client that is not ours.
    void pinPairingFromAnotherImplementation()
    {
        if (!havePinClient())
            QSKIP("python3-cryptography is not installed");
        RemoteRig rig;
        km::StageControlHost &host = rig.host;
        // The spy is connected before the start so that it sees every line from the first one on.
        QSignalSpy activity(&host, &km::StageControlHost::activity);
        QVERIFY(rig.start());

        const QString pin = host.currentPin();
        QCOMPARE(pin.size(), 6);
        const QJsonObject paired = runPinClient(host.port(), pin, QStringLiteral("pair"));
        QCOMPARE(paired.value("finish").toInt(), 200);
        // The list is compared in order, so the sequence of members in the reply is checked along
        // with their names.
        QCOMPARE(paired.value("members").toVariant().toStringList(),
                 QStringList({"device_id", "role", "ctr_min", "player", "player_id", "secret_wrapped", "tag"}));
        QVERIFY(paired.value("tag_ok").toBool());
        QCOMPARE(paired.value("wrapped_length").toInt(), 58);
        QCOMPARE(paired.value("secret_length").toInt(), 43);
        QCOMPARE(paired.value("signed").toInt(), 200);
        QCOMPARE(paired.value("signed_role").toString(), QStringLiteral("operator"));
        // The line comes from the host's side and may arrive after the client has ended, so the
        // check keeps processing events until it does.
        QTRY_VERIFY(!activity.isEmpty());
        QCOMPARE(activity.first().first().toString(), QStringLiteral("paired Python phone by PIN from 127.0.0.1"));
        QCOMPARE(host.devices().size(), 1);

        // A fresh PIN also forgets the tries so far, so five wrong proofs fit in one minute.
        const QString second = host.newPin();
        const QJsonObject locked = runPinClient(host.port(), second, QStringLiteral("lock"));
        QCOMPARE(locked.value("wrong").toVariant().toList(), QVariantList({401, 401, 401, 401, 401}));
        const QString tooMany = QStringLiteral("Too many wrong PINs. Press New PIN on the player.");
        // After the five 401 answers a further finish and a further hello both get 429 with the
        // same text, which tells the user what to press.
        QCOMPARE(locked.value("finish").toInt(), 429);
        QCOMPARE(locked.value("finish_error").toString(), tooMany);
        QCOMPARE(locked.value("hello").toInt(), 429);
        QCOMPARE(locked.value("hello_error").toString(), tooMany);
        // A locked host shows no PIN at all, so an empty string here means locked and not merely
        // old.
        QVERIFY(host.currentPin().isEmpty());
        const QString fresh = host.newPin();
        QCOMPARE(host.currentPin(), fresh);
        QCOMPARE(runPinClient(host.port(), fresh, QStringLiteral("hello")).value("hello").toInt(), 200);
    }

    // The wrong PIN that locks PIN pairing is news at once: the screens are told (queued from the
    // server's thread, once per lock) and the console line says the PIN is locked and what to do,
    // whichever wrong try it was. Each row: one finish per letter ("w" a wrong PIN, "z" an
    // all-zero key, "r" the right PIN), in order, all from one address within a minute.
    void theLockIsToldTheMomentItFalls_data()
    {
        // statuses has one entry per letter of steps. lines can be shorter, since a "z" that does
        // not lock, a success and a try during the lock add no refusal line.
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QVariantList>("statuses");
        QTest::addColumn<int>("locks");
        QTest::addColumn<QStringList>("lines");
        const QString refused = QStringLiteral("a PIN pairing from 127.0.0.1 was refused");
        const QString locked = QStringLiteral("a PIN pairing from 127.0.0.1 was refused, and the PIN is now locked after "
                                              "five wrong tries: press New PIN on the player");
        QTest::newRow("four wrong PINs") << "wwww" << QVariantList{401, 401, 401, 401} << 0
                                         << QStringList{refused, refused, refused, refused};
        QTest::newRow("five wrong PINs") << "wwwww" << QVariantList{401, 401, 401, 401, 401} << 1
                                         << QStringList{refused, refused, refused, refused, locked};
        // An all-zero key counts as a wrong PIN; it alone is never logged, but the lock is.
        QTest::newRow("an all-zero key locks") << "wwwwz" << QVariantList{401, 401, 401, 401, 400} << 1
                                               << QStringList{refused, refused, refused, refused, locked};
        // The zero key counts silently as the first wrong try, so the fourth "w" is the fifth and
        // locks. Five tries thus give four lines, the last with the lock in it.
        QTest::newRow("an all-zero key first") << "zwwww" << QVariantList{400, 401, 401, 401, 401} << 1
                                               << QStringList{refused, refused, refused, locked};
        // Refusals while locked are the same lock: no second word of it.
        QTest::newRow("a right PIN after the lock") << "wwwwwr" << QVariantList{401, 401, 401, 401, 401, 429} << 1
                                                    << QStringList{refused, refused, refused, refused, locked};
        // Four wrong tries leave room for one more, and a right PIN in that place pairs without a
        // lock.
        QTest::newRow("the right PIN before a fifth") << "wwwwr" << QVariantList{401, 401, 401, 401, 200} << 0
                                                      << QStringList{refused, refused, refused, refused};
    }

    // Runs one row against a real host and compares the client's statuses, the lock signal and the
    // refusal lines with the table.
    void theLockIsToldTheMomentItFalls()
    {
        QFETCH(QString, steps);
        QFETCH(QVariantList, statuses);
        QFETCH(int, locks);
        QFETCH(QStringList, lines);
        if (!havePinClient())
            QSKIP("python3-cryptography is not installed");
        RemoteRig rig;
        km::StageControlHost &host = rig.host;
        QSignalSpy activity(&host, &km::StageControlHost::activity);
        QSignalSpy locked(&host, &km::StageControlHost::pinLocked);
        QVERIFY(rig.start());
        const QString pin = host.currentPin();
        const QJsonObject ran = runPinClient(host.port(), pin, QStringLiteral("tries"), {steps});
        QCOMPARE(ran.value("finishes").toVariant().toList(), statuses);
        // Whatever was emitted before this question was answered has been posted here by now.
        QCOMPARE(host.currentPin().isEmpty(), locks > 0);
        // One pass delivers what has been posted. The count below is then exact, which also shows
        // that rows without a lock sent no signal; a check that waited for a count of 0 would pass
        // at once.
        QCoreApplication::processEvents();
        QCOMPARE(locked.count(), locks);
        QStringList said;
        for (const QList<QVariant> &line : activity) {
            // A successful try is reported in other words ("paired ... by PIN"), so the prefix
            // keeps the refusals only.
            if (line.first().toString().startsWith(QStringLiteral("a PIN pairing")))
                said.append(line.first().toString());
        }
        QCOMPARE(said, lines);
        // A new PIN ends the lock; the lock that falls after it is told again.
        if (locks > 0) {
            // This also clears the address's earlier tries. Without that, the five wrong PINs
            // below would meet the limit per minute and answer 429 instead of 401.
            host.newPin();
            QCOMPARE(runPinClient(host.port(), host.currentPin(), QStringLiteral("tries"), {QStringLiteral("wwwww")})
                         .value("finishes")
                         .toVariant()
                         .toList(),
                     QVariantList({401, 401, 401, 401, 401}));
            QVERIFY(host.currentPin().isEmpty());
            QTRY_COMPARE(locked.count(), 2);
        }
    }

    // A new PIN is stamped on the server's clock, the one its hellos are judged by: with that
    // clock years away from the wall clock, the PIN still lives exactly its five minutes.
    void newPinAgesOnTheServerClock()
    {
        if (!havePinClient())
            QSKIP("python3-cryptography is not installed");
        RemoteRig rig;
        QVERIFY(rig.start());
        km::StageControlHost &host = rig.host;
        // The host reads the clock from its own thread while this one moves it, hence the atomic.
        std::atomic<qint64> now{T0};
        // The clock is set before newPin(), so the PIN is stamped at T0 and the limits below can
        // be exact.
        host.setClockForTesting([&now] { return now.load(); });

        const QString pin = host.newPin();
        // One millisecond before the five minutes are over, both the hello and the finish still
        // succeed.
        now = T0 + 300000 - 1;
        const QJsonObject paired = runPinClient(host.port(), pin, QStringLiteral("pair"));
        QCOMPARE(paired.value("hello").toInt(), 200);
        QCOMPARE(paired.value("finish").toInt(), 200);
        // At exactly 300000 ms the PIN is too old, the same edge as in pinRefusals().
        now = T0 + 300000;
        QCOMPARE(runPinClient(host.port(), pin, QStringLiteral("hello")).value("hello").toInt(), 410);
        // A PIN made now lives on from now.
        const QString next = host.newPin();
        QCOMPARE(host.currentPin(), next);
        // The second PIN was made at T0 + 300000, so it is 299999 ms old here and still good.
        now = T0 + 600000 - 1;
        QCOMPARE(runPinClient(host.port(), next, QStringLiteral("hello")).value("hello").toInt(), 200);
    }

    void theHostOffersPairing()
    {
        // A host that was never started must answer with an error and no PIN.
        km::StageControlHost stopped;
        QCOMPARE(stopped.offerPairing("operator", QString()).error, QStringLiteral("the LAN remote is not running"));
        QVERIFY(stopped.currentPin().isEmpty());

        RemoteRig rig;
        QVERIFY(rig.start());
        km::StageControlHost &host = rig.host;
        const km::StagePairingOffer band = host.offerPairing("band", QString());
        // There is one link for each address the host listens on. No picture was asked for, so
        // qrWritten is false without an error.
        QCOMPARE(band.urls.size(), host.addresses().size());
        QVERIFY(!band.qrWritten);
        QVERIFY(band.error.isEmpty());
        // The role travels inside the link itself.
        QVERIFY(band.urls.value(0).contains("&r=band&"));
        // The test does not create the "qr" folder, so writing the picture has to include making
        // it.
        const km::StagePairingOffer withQr = host.offerPairing("operator", rig.dir.filePath("qr/pair.png"));
        QVERIFY2(withQr.qrWritten, qPrintable(withQr.error));
        QVERIFY(QFile::exists(rig.dir.filePath("qr/pair.png")));
    }

    // The picture takes an address a phone can reach; the printed list keeps its order.
    void theQrPointsAwayFromLoopback_data()
    {
        // The rows give the order of preference: an IPv4 address beyond loopback, then an IPv6
        // one, then loopback if there is nothing else. An empty list gives an empty answer.
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("loopback first") << QStringList{"127.0.0.1", "192.0.2.10", "fe80::1"} << "192.0.2.10";
        QTest::newRow("IPv6 before IPv4 in the list") << QStringList{"127.0.0.1", "2001:db8::5", "192.0.2.10"}
                                                      << "192.0.2.10";
        QTest::newRow("IPv6 only") << QStringList{"::1", "2001:db8::5"} << "2001:db8::5";
        QTest::newRow("loopback only") << QStringList{"127.0.0.1"} << "127.0.0.1";
        QTest::newRow("none") << QStringList{} << QString();
    }

    void theQrPointsAwayFromLoopback()
    {
        QFETCH(QStringList, addresses);
        QFETCH(QString, chosen);
        QCOMPARE(km::StageControlServer::reachableAddress(addresses), chosen);
    }

    // Limits the fields by characters first and the whole answer by bytes after that.
    void discoveryAnswersAreCutToSize()
    {
        // The name of 60 characters is cut to 48 and the show of 80 to 64.
        km::StageDiscoveryAnswer answer{QString(60, 'n'), QString(80, 's'), "plr-00AA", 7781, true};
        const QJsonObject cut = QJsonDocument::fromJson(km::StageDiscovery::answerJson(answer)).object();
        QCOMPARE(cut.value("name").toString().size(), 48);
        QCOMPARE(cut.value("show").toString().size(), 64);
        QCOMPARE(cut.keys().size(), 6);
        // Control characters are written as six-byte escapes: the show gives way first.
        answer.name = QString(60, QChar(1));
        // Escaped, 48 characters of name take 288 bytes and 64 of show take 384, which is over 512
        // together. Cutting the show to 16 characters brings it to 96 bytes and leaves the name
        // whole at its 48.
        answer.show = QString(80, QChar(1));
        const QByteArray small = km::StageDiscovery::answerJson(answer);
        QVERIFY(small.size() <= 512);
        const QJsonObject shortened = QJsonDocument::fromJson(small).object();
        QCOMPARE(shortened.value("name").toString().size(), 48);
        QCOMPARE(shortened.value("show").toString().size(), 16);
        // An id of 600 characters is too long however short the name and show become, so this
        // checks that 512 bytes remains the ceiling.
        answer.id = QString(600, 'i');
        QCOMPARE(km::StageDiscovery::answerJson(answer).size(), 512);
    }

    // A forged source earns one answer a second; all senders together about fifty a second.
    void discoveryIsNoReflector()
    {
        km::StageDiscovery discovery;
        // admitAnswer() is called on this thread, so a plain variable is enough for the clock.
        qint64 now = 5000;
        discovery.setClockForTesting([&now] { return now; });
        QVERIFY(discovery.admitAnswer("192.0.2.1"));
        QVERIFY(!discovery.admitAnswer("192.0.2.1"));
        // The attempt at 999 ms is refused and the one at 1000 ms admitted, so a refused attempt
        // does not restart the sender's second.
        now += 999;
        QVERIFY(!discovery.admitAnswer("192.0.2.1"));
        now += 1;
        QVERIFY(discovery.admitAnswer("192.0.2.1"));
        // The pause gives the shared allowance time to refill before the burst.
        now += 2000;
        int admitted = 0;
        // Each of the 300 senders asks once, all at the same instant, so the limit per sender
        // never applies and only the shared one can stop them, after 50.
        for (int i = 0; i < 300; ++i)
            admitted += discovery.admitAnswer(QStringLiteral("198.51.100.%1").arg(i)) ? 1 : 0;
        QCOMPARE(admitted, 50);
        // One more second makes room in the shared allowance again.
        now += 1000;
        QVERIFY(discovery.admitAnswer("198.51.100.299"));
    }
};

KM_TEST(TestStagePairing, "tst_stagepairing")
#include "tst_stagepairing.moc"
