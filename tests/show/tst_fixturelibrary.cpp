/*
 * Checks the library of fixture profiles: which of two catalogue files a load keeps, how profiles
 * are parsed, ordered, searched and compared, and how an update fetches a newer catalogue. Small
 * helpers build the JSON, the tests write it to the shipped or the per-user path, and
 * FixtureLibrary reads it from there. The update tests talk to a local HTTPS server that
 * initTestCase starts and that hands out the file named by m_served, so a test writes that file
 * before it asks. Without python3 or openssl only those tests are skipped. init removes both
 * copies before each test and row.
 */
#include "kmtest.h"
#include "systempython.h"

#include "show/configfolder.h"
#include "show/fixturelibrary.h"
#include "show/fixtureprofile.h"
#include "show/json.h"
#include "testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <sys/stat.h>

using km::CatalogEntry;
using km::FixtureLibrary;

namespace {

// Makes the parent folders as needed and reports success only if write took all of data. Several
// tests count on it to create the folder as well as the file.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Pastes its arguments in without quoting or escaping. channels is therefore the inside of a JSON
// list, with its own quotes, and more must start with a comma, as in , "heads": [[0]].
QByteArray profileJson(const QByteArray &id, const QByteArray &maker, const QByteArray &name,
                       const QByteArray &channels, const QByteArray &more = {})
{
    return "{\"profile_id\": \"" + id + "\", \"manufacturer\": \"" + maker + "\", \"name\": \"" + name
        + "\", \"channels\": [" + channels + "]" + more + "}";
}

// A catalogue of the given profiles; no sha member when sha is null.
QByteArray catalogue(const QByteArray &sha, const QList<QByteArray> &profiles)
{
    // Null and empty differ here: a null sha leaves the member out, while an empty one would write
    // "content_sha256": "".
    QByteArray out = "{\"format\": \"ostrabell.fixture_catalog\", ";
    if (!sha.isNull())
        out += "\"content_sha256\": \"" + sha + "\", ";
    return out + "\"profiles\": [" + profiles.join(", ") + "]}";
}

// A small catalogue named by its sha: profiles "<tag>.a" and "<tag>.b".
QByteArray taggedCatalogue(const QByteArray &tag, const QByteArray &sha)
{
    // The two profiles differ in channel count, 1 and 2, so a test can tell them apart by content
    // and by id. Passing {} as sha gives a catalogue without one.
    return catalogue(sha, {profileJson(tag + ".a", "Acme", tag + " A", "\"dim\""),
                           profileJson(tag + ".b", "Acme", tag + " B", "\"dim\", \"strobe\"")});
}

// Keeps the order of the entries, so comparing the result checks ranking as well as membership.
QStringList idsOf(const QList<CatalogEntry> &entries)
{
    QStringList out;
    for (const CatalogEntry &entry : entries)
        out << entry.profileId;
    return out;
}


// The inside of a JSON list, made to be passed to profileJson: six channels with pan, tilt and
// colour.
const QByteArray kSpotChannels = R"("pan", "tilt", "dim", "red", "green", "blue")";

// Six models for search and alternatives; catalogue order: the makerless generic models, Acme,
// Bolt.
QByteArray searchCatalogue()
{
    // Written in another order than the one expected from a load, so the tests also depend on the
    // sorting. The mover has 12 channels and two heads; its head lists are zero-based channel
    // positions, 2 to 5 for the first red, green, blue and dim, and 6 to 9 for the second.
    return catalogue("s", {
        profileJson("acme.spot250", "Acme", "Spot 250", kSpotChannels),
        profileJson("acme.minispot", "Acme", "Mini Spot", R"("dim", "strobe")"),
        profileJson("bolt.spotlight", "Bolt", "Spotlight", R"("dim")"),
        profileJson("bolt.mover", "Bolt", "Mover", R"("pan", "tilt", "red", "green", "blue", "dim", "red", "green",
                     "blue", "dim", "strobe", "speed")", R"(, "heads": [[2, 3, 4, 5], [6, 7, 8, 9]])"),
        profileJson("bolt.dimmer6", "Bolt", "Dimmer 6", R"("dim", "dim", "dim", "dim", "dim", "dim")"),
        profileJson("generic.rgbw", "", "RGBW", R"("red", "green", "blue", "white")"),
        profileJson("generic.rgb", "", "RGB", R"("red", "green", "blue")"),
        profileJson("generic.fog", "", "Fog", R"("dim")"),
        profileJson("generic.dimmer", "", "Dimmer", R"("dim")"),
    });
}

} // namespace

// A slot called x_data fills the table for slot x. The server and the temporary folder live as
// long as this object, and the slots share them.
class FixtureLibraryTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_userPath;    // the per-user copy while this test runs
    QString m_shippedPath; // the copy handed to load

    QString m_serverSkip;  // why no catalogue server runs; empty when it does
    // Started in startServer and ended in cleanupTestCase; it keeps running between the slots.
    QProcess m_server;
    QString m_base;        // "https://127.0.0.1:<port>"
    QString m_served;      // the file the server hands out as the catalogue

    QString path(const QString &relative) const { return m_dir.filePath(relative); }

    // A loopback HTTPS catalogue server with a certificate made here and trusted by Qt's
    // default TLS configuration. Empty on success, else why it could not start.
    QString startServer()
    {
        // Both programs are looked for before anything is made, so a machine without them gets a
        // clear reason to skip.
        const QString python = km::test::systemPython();
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (python.isEmpty())
            return QStringLiteral("python3 is not installed");
        if (openssl.isEmpty())
            return QStringLiteral("openssl is not installed");
        const QString cert = path(QStringLiteral("tls/cert.pem"));
        const QString key = path(QStringLiteral("tls/key.pem"));
        QDir().mkpath(path(QStringLiteral("tls")));
        QProcess req;
        // The address goes into subjectAltName because the client checks the host it asked for
        // against the certificate. -nodes leaves the key without a passphrase, so the server can
        // load it unattended.
        req.start(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                            "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
        if (!req.waitForFinished(60000) || req.exitCode() != 0)
            return QStringLiteral("openssl could not make a certificate: %1").arg(QString::fromLocal8Bit(req.readAllStandardError()));
        const QList<QSslCertificate> trusted = QSslCertificate::fromPath(cert);
        if (trusted.isEmpty())
            return QStringLiteral("the test certificate does not load");
        // Works on a copy and sets it back as the default, which holds for the whole process. It
        // has to happen before the first request, as later connections start from this default.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(trusted);
        QSslConfiguration::setDefaultConfiguration(tls);

        m_served = path(QStringLiteral("served/fixtures_catalog.json"));
        // Gives the server a file to point at from the start; the update tests replace its content
        // before each request.
        writeFile(m_served, "{}");
        // Standard output is kept for the port announcement, while the server's error messages go
        // straight to the test's own error output.
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.start(python, {km::test::sourceDir() + QStringLiteral("/tests/peers/catalogue_server.py"), "--cert",
                                cert, "--key", key, "--catalogue", m_served, "--lifetime", "600"});
        QByteArray line;
        QElapsedTimer waited;
        waited.start();
        // The announcement may arrive in pieces, so text is gathered until a newline ends it. The
        // loop also gives up after 20 seconds or when the server has died, and waits in steps of
        // 200 ms so that both are noticed soon.
        while (!line.endsWith('\n') && waited.elapsed() < 20000 && m_server.state() != QProcess::NotRunning) {
            m_server.waitForReadyRead(200);
            line += m_server.readAll();
        }
        // Catches the timeout, the early death and unexpected output alike; whatever was read goes
        // into the reason.
        if (!line.startsWith("port "))
            return QStringLiteral("the catalogue server did not start: %1").arg(QString::fromLocal8Bit(line));
        m_base = QStringLiteral("https://127.0.0.1:%1").arg(QString::fromLatin1(line.mid(5).trimmed()));
        return QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Never the real per-user folder.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(path(QStringLiteral("config"))));
        QCoreApplication::setOrganizationName(QStringLiteral("Kelmarra"));
        QCoreApplication::setApplicationName(QStringLiteral("kelmarra-player"));
        m_userPath = path(QStringLiteral("config/Kelmarra/kelmarra-player/fixtures_catalog.json"));
        m_shippedPath = path(QStringLiteral("program/fixtures_catalog.json"));
        // Confirms that the per-user path lies in the test folder before any test writes or
        // removes files there.
        QCOMPARE(km::fixtureLibraryPath(), m_userPath);
        // The reason is kept rather than checked, so a machine that cannot run the server still
        // runs the other tests.
        m_serverSkip = startServer();
    }

    // Does nothing if the server never started or has already ended.
    void cleanupTestCase()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.closeWriteChannel(); // the server ends when its standard input closes
        // A server that does not end by itself within 5 seconds is killed; the second wait
        // collects it before QProcess is destroyed.
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }

    // Qt Test calls this before each test function and before each row of a table, so no load can
    // see a copy from the test or row before.
    void init()
    {
        QFile::remove(m_userPath);
        QFile::remove(m_shippedPath);
    }

    // Which of the two copies a load keeps, and what a failed load says.
    void copyChoice_data()
    {
        QTest::addColumn<QByteArray>("shipped"); // null: no such file
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QString>("source"); // "shipped", "user" or "" for a failed load
        QTest::addColumn<QString>("error");  // %1: the shipped path

        // A null array, meaning "write no file". It differs from QByteArray(""), which writes an
        // empty file.
        const QByteArray none;
        const QByteArray shippedX = taggedCatalogue("shipped", "x");
        QTest::newRow("only the shipped copy") << shippedX << none << "shipped" << "";
        QTest::newRow("only the per-user copy") << none << taggedCatalogue("user", "y") << "user" << "";
        // Both copies are usable and equal by sha, so the profile tags in the result are what
        // shows which file was kept.
        QTest::newRow("same sha: the shipped copy") << shippedX << taggedCatalogue("user", "x") << "shipped" << "";
        // Any difference in sha is enough; nothing in these catalogues says which is newer.
        QTest::newRow("other sha: the per-user copy") << shippedX << taggedCatalogue("user", "y") << "user" << "";
        QTest::newRow("no sha in either: same") << taggedCatalogue("shipped", {}) << taggedCatalogue("user", {})
                                                << "shipped" << "";
        // A missing sha does not equal "y", so this counts as a difference and the per-user copy
        // wins.
        QTest::newRow("sha only in one") << taggedCatalogue("shipped", {}) << taggedCatalogue("user", "y") << "user"
                                         << "";
        // An unusable shipped copy does not stop the load as long as the other one is good.
        QTest::newRow("shipped copy no catalogue, per-user copy good")
            << QByteArray("{}") << taggedCatalogue("user", "y") << "user" << "";
        QTest::newRow("per-user copy broken, shipped copy good") << shippedX << QByteArray("{\"format\":") << "shipped"
                                                                 << "";
        // When both fail, the message is about the shipped copy. The per-user file exists here and
        // has the wrong format, yet the text speaks of the shipped path.
        QTest::newRow("shipped missing, per-user copy no catalogue")
            << none << QByteArray("{\"format\": \"other\"}") << "" << "no fixture library at '%1'";
        // A file of no bytes is reported like a missing one, not as a parse error.
        QTest::newRow("shipped copy empty") << QByteArray("") << none << "" << "no fixture library at '%1'";
        QTest::newRow("shipped copy {}") << QByteArray("{}") << QByteArray("[]") << ""
                                         << "that file is not a fixture library";
        QTest::newRow("format compared exactly")
            << QByteArray("{\"format\": \"Ostrabell.fixture_catalog\", \"profiles\": [{\"profile_id\": \"a\", "
                          "\"channels\": [\"dim\"]}]}")
            << none << "" << "that file is not a fixture library";
        // The text {"format": with its trailing space is 11 characters long, hence offset 11.
        QTest::newRow("shipped copy not JSON") << QByteArray("{\"format\": ") << none << ""
                                               << "the fixture library did not parse: unexpected end of document "
                                                  "at offset 11";
        // The parser has nothing to object to in a list, so nothing follows the colon.
        QTest::newRow("shipped copy a list") << QByteArray("[1]") << none << ""
                                             << "the fixture library did not parse: ";
        // Four entries, each unusable in its own way: no id, no channels, not an object, an empty
        // id. With none left the catalogue counts as empty although its format is right.
        QTest::newRow("no usable profile")
            << catalogue("x", {"{\"name\": \"no id\", \"channels\": [\"dim\"]}", profileJson("no.channels", "A", "B", ""),
                               "\"not an object\"", profileJson("", "A", "empty id", "\"dim\"")})
            << none << "" << "the fixture library is empty";
        QTest::newRow("profiles not a list")
            << QByteArray("{\"format\": \"ostrabell.fixture_catalog\", \"profiles\": {\"a\": {}}}") << none << ""
            << "the fixture library is empty";
    }

    // Sets up the two copies, loads, and then checks either the message or the content of the copy
    // that won.
    void copyChoice()
    {
        QFETCH(QByteArray, shipped);
        QFETCH(QByteArray, user);
        QFETCH(QString, source);
        QFETCH(QString, error);
        // isNull and not isEmpty, so that the empty-file row really gets its file.
        if (!shipped.isNull())
            QVERIFY(writeFile(m_shippedPath, shipped));
        if (!user.isNull())
            QVERIFY(writeFile(m_userPath, user));

        FixtureLibrary library;
        // Starts with other text, so a failed load that left it alone would not pass.
        QString why = QStringLiteral("untouched");
        const bool loaded = library.load(m_shippedPath, &why);
        QCOMPARE(loaded, !source.isEmpty());
        QCOMPARE(library.isLoaded(), loaded);
        if (!loaded) {
            QCOMPARE(why, error.contains(QLatin1String("%1")) ? error.arg(m_shippedPath) : error);
            QVERIFY(library.entries().isEmpty());
            QCOMPARE(library.profile(QStringLiteral("shipped.a")), nullptr);
            return;
        }
        // The good catalogues are tagged with the name of their place, so the source is also the
        // prefix of the profile ids.
        const QString tag = source;
        QCOMPARE(library.sourcePath(), source == u"shipped" ? m_shippedPath : m_userPath);
        QCOMPARE(idsOf(library.entries()), (QStringList {tag + ".a", tag + ".b"}));
        QCOMPARE(library.profileCount(), 2);
        const km::FixtureProfile *b = library.profile(tag + QStringLiteral(".b"));
        QVERIFY(b);
        QCOMPARE(b->channels, (QStringList {"dim", "strobe"}));
        // Profiles are found by id; a maker's name is not one.
        QCOMPARE(library.profile(QStringLiteral("Acme")), nullptr);
    }

    // A copy that is no regular file or too large counts as absent, without blocking.
    void unreadableCopies()
    {
        // mkfifo makes no folders. The one it needs here was made when copyChoice wrote its
        // shipped copies earlier in the run.
        QVERIFY(::mkfifo(QFile::encodeName(m_shippedPath).constData(), 0600) == 0);
        FixtureLibrary library;
        QString why;
        QVERIFY(!library.load(m_shippedPath, &why));
        QCOMPARE(why, QStringLiteral("no fixture library at '%1'").arg(m_shippedPath));
        // The FIFO has to go before the path is opened for writing: with no reader, that open
        // would block.
        QFile::remove(m_shippedPath);

        // One byte over the limit; sparse, so it costs no disk.
        QFile big(m_shippedPath);
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(km::kFixtureLibraryMaxBytes + 1));
        big.close();
        QVERIFY(!library.load(m_shippedPath, &why));
        QCOMPARE(why, QStringLiteral("no fixture library at '%1'").arg(m_shippedPath));

        // The oversized shipped copy is still in place, and the load gets past it to the per-user
        // one.
        QVERIFY(writeFile(m_userPath, taggedCatalogue("user", "y")));
        QVERIFY(library.load(m_shippedPath, &why));
        QCOMPARE(library.sourcePath(), m_userPath);
    }

    // Loaded stays loaded; a failed load leaves room for a later one.
    void loadsOnce()
    {
        FixtureLibrary library;
        QString why;
        // init has removed both copies, so there is nothing to load yet.
        QVERIFY(!library.load(m_shippedPath, &why));
        QVERIFY(!library.isLoaded());

        QVERIFY(writeFile(m_shippedPath, taggedCatalogue("shipped", "x")));
        QVERIFY(library.load(m_shippedPath, &why));
        QCOMPARE(library.contentSha(), QStringLiteral("x"));

        const QString other = path(QStringLiteral("other/fixtures_catalog.json"));
        QVERIFY(writeFile(other, taggedCatalogue("other", "z")));
        // Returns true because a library is loaded, not because this path was read: path, sha and
        // entries below are still those of the first load.
        QVERIFY(library.load(other, &why));
        QCOMPARE(library.sourcePath(), m_shippedPath);
        QCOMPARE(library.contentSha(), QStringLiteral("x"));
        QCOMPARE(idsOf(library.entries()), (QStringList {"shipped.a", "shipped.b"}));
    }

    // The last profile of an id wins; the sha is taken as text.
    void parsesCatalogue()
    {
        // Four entries: "p" twice, "q", and an empty list that is no profile. That makes two
        // profiles, and the later "p" is the one named Second.
        const QByteArray bytes = catalogue(
            "abc", {profileJson("p", "Acme", "First", "\"dim\""), "[]",
                    profileJson("q", "Acme", "Q", "\"dim\""), profileJson("p", "Acme", "Second", "\"red\", \"dim\"")});
        // The old entry must be gone afterwards: the size of 2 shows that the table is replaced
        // and not added to.
        QHash<QString, km::FixtureProfile> profiles {{QStringLiteral("stale"), {}}};
        QString sha;
        // Success has to clear the old text, so a caller can judge by the error alone.
        QString error = QStringLiteral("stale");
        QVERIFY(km::parseFixtureLibrary(bytes, &profiles, &sha, &error));
        QCOMPARE(profiles.size(), 2);
        QCOMPARE(profiles.value(QStringLiteral("p")).name, QStringLiteral("Second"));
        QCOMPARE(sha, QStringLiteral("abc"));
        QVERIFY(error.isEmpty());
        QVERIFY(km::parseFixtureLibrary(bytes, &profiles)); // the optional outs may be left out
    }

    // Beside the program first, then "../Resources/", else the missing path beside it.
    void shippedPath()
    {
        // This test works beside the test program itself, not in the temporary folder, because the
        // path is derived from where the program lies.
        const QString program = QCoreApplication::applicationDirPath();
        const QString beside = program + QStringLiteral("/fixtures_catalog.json");
        const QString resources = QDir::cleanPath(program + QStringLiteral("/../Resources/fixtures_catalog.json"));
        // Stops before touching a catalogue that is already there, since the steps below would
        // overwrite and delete it.
        QVERIFY2(!QFileInfo::exists(beside) && !QFileInfo::exists(resources), "a catalogue is left in the build");
        // With neither file present the answer is still a path, the one beside the program, which
        // a load can then name as missing.
        QCOMPARE(km::shippedFixtureLibraryPath(), beside);
        QVERIFY(writeFile(resources, "{}"));
        QCOMPARE(km::shippedFixtureLibraryPath(), resources);
        QVERIFY(writeFile(beside, "{}"));
        QCOMPARE(km::shippedFixtureLibraryPath(), beside);
        QFile::remove(beside);
        QFile::remove(resources);
        // rmdir removes only an empty folder, so a Resources folder with other content stays.
        QDir().rmdir(QFileInfo(resources).path());
    }

    // Each row gives the channel list, and heads where needed, with the summary that a catalogue
    // entry should show for it.
    void entryOf_data()
    {
        QTest::addColumn<QByteArray>("more"); // members after the ids
        QTest::addColumn<int>("channels");
        QTest::addColumn<bool>("panTilt");
        QTest::addColumn<int>("heads");
        QTest::addColumn<bool>("colour");
        // Without a heads member a fixture counts as having one head, not none.
        QTest::newRow("dimmer") << QByteArray(R"("channels": ["dim"])") << 1 << false << 1 << false;
        // The order of the channels does not matter, and others may stand between pan and tilt.
        QTest::newRow("pan and tilt") << QByteArray(R"("channels": ["tilt", "dim", "pan"])") << 3 << true << 1 << false;
        // Both words are needed, and "tilt_fine" does not stand in for "tilt".
        QTest::newRow("pan alone") << QByteArray(R"("channels": ["pan", "tilt_fine"])") << 2 << false << 1 << false;
        QTest::newRow("words exact") << QByteArray(R"("channels": ["Pan", "Tilt"])") << 2 << false << 1 << false;
        QTest::newRow("rgb") << QByteArray(R"("channels": ["red", "green", "blue"])") << 3 << false << 1 << true;
        // A single colour channel is enough for the colour flag.
        QTest::newRow("cmy") << QByteArray(R"("channels": ["cyan"])") << 1 << false << 1 << true;
        // Three head lists give three heads; each names a channel by its position.
        QTest::newRow("three heads")
            << QByteArray(R"("channels": ["red", "red", "red"], "heads": [[0], [1], [2]])") << 3 << false << 3 << true;
    }

    void entryOf()
    {
        QFETCH(QByteArray, more);
        QFETCH(int, channels);
        QFETCH(bool, panTilt);
        QFETCH(int, heads);
        QFETCH(bool, colour);
        QString error;
        // The row's members are pasted in after the fixed ones, so more carries no comma at its
        // start.
        const km::JsonValue value =
            km::parseJson(R"({"profile_id": "x.y", "name": "Y", "manufacturer": "X", )" + more + "}", &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const CatalogEntry entry = km::catalogEntryOf(km::parseFixtureProfile(value));
        QCOMPARE(entry.profileId, QStringLiteral("x.y"));
        QCOMPARE(entry.name, QStringLiteral("Y"));
        QCOMPARE(entry.manufacturer, QStringLiteral("X"));
        QCOMPARE(entry.channels, channels);
        QCOMPARE(entry.panTilt, panTilt);
        QCOMPARE(entry.heads, heads);
        QCOMPARE(entry.colour, colour);
    }

    // The singular is used for exactly 1; 0 takes the plural. An empty maker leaves no space in
    // front of the name.
    void labels_data()
    {
        QTest::addColumn<QString>("maker");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QString>("label");
        QTest::newRow("no maker, 1 channel") << "" << "Par" << 1 << "Par - 1 channel";
        QTest::newRow("maker, 16 channels") << "Acme" << "Par" << 16 << "Acme Par - 16 channels";
        QTest::newRow("no channels") << "" << "Haze" << 0 << "Haze - 0 channels";
        // The names hold text that looks like place markers. Filling a pattern one value at a time
        // would replace the %1 or %2 inside them.
        QTest::newRow("percent signs kept") << "A%2" << "B%1 %3" << 2 << "A%2 B%1 %3 - 2 channels";
    }

    void labels()
    {
        QFETCH(QString, maker);
        QFETCH(QString, name);
        QFETCH(int, channels);
        QFETCH(QString, label);
        CatalogEntry entry;
        entry.manufacturer = maker;
        entry.name = name;
        entry.channels = channels;
        QCOMPARE(km::channelCountText(entry), label);
    }

    // Catalogue order is by maker, then name, without regard to case.
    void catalogueOrder()
    {
        // The empty maker comes first, then the two spellings of Acme as one maker, then bolt.
        // Within Acme, "b" stands before "C"; a comparison by character code would put the capital
        // first. That gives ids 0, 2, 1, 3.
        QVERIFY(writeFile(m_shippedPath, catalogue("x", {profileJson("3", "bolt", "a", "\"dim\""),
                                                         profileJson("2", "ACME", "b", "\"dim\""),
                                                         profileJson("1", "acme", "C", "\"dim\""),
                                                         profileJson("0", "", "z", "\"dim\"")})));
        FixtureLibrary library;
        // Leaves out the error text, which is optional.
        QVERIFY(library.load(m_shippedPath));
        QCOMPARE(idsOf(library.entries()), (QStringList {"0", "2", "1", "3"}));
    }

    // The queries run against searchCatalogue, whose catalogue order starts with the four
    // makerless models and goes on with Mini Spot, Spot 250, Dimmer 6, Mover and Spotlight.
    void search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("ids");
        // Tabs and repeated spaces separate words like a single space. "Spot" matches in the name
        // and "ACME" in the maker.
        QTest::newRow("words in any order, spaces around")
            << "  Spot \t  ACME  " << 10 << QStringList {"acme.spot250", "acme.minispot"};
        // Mini Spot comes first in the catalogue but last here: the two names that begin with the
        // word rank above the one that has it later.
        QTest::newRow("one word, ties keep catalogue order")
            << "spot" << 10 << QStringList {"acme.spot250", "bolt.spotlight", "acme.minispot"};
        // The limit cuts after ranking, so the two best matches stay.
        QTest::newRow("limit") << "spot" << 2 << QStringList {"acme.spot250", "bolt.spotlight"};
        QTest::newRow("case folded") << "SPOTLIGHT" << 10 << QStringList {"bolt.spotlight"};
        QTest::newRow("inside a word") << "light" << 10 << QStringList {"bolt.spotlight"};
        // Spotlight is made by Bolt and no Acme model has that word, so neither matches both.
        QTest::newRow("every word must match") << "acme spotlight" << 10 << QStringList {};
        QTest::newRow("limit 0") << "spot" << 0 << QStringList {};
        QTest::newRow("negative limit") << "spot" << -1 << QStringList {};
        // The limit is 3, yet four come back: for an empty query the generic models are not cut
        // off.
        QTest::newRow("empty query: every generic model past the limit")
            << "" << 3 << QStringList {"generic.dimmer", "generic.fog", "generic.rgb", "generic.rgbw"};
        // A blank query counts as empty. Four generic models leave room for two more under a limit
        // of 6, and those are the next two in catalogue order.
        QTest::newRow("empty query: others up to the limit")
            << " " << 6
            << QStringList {"generic.dimmer", "generic.fog", "generic.rgb", "generic.rgbw", "acme.minispot",
                            "acme.spot250"};
    }

    // Searches once before the load, where an empty list is expected instead of a failure, and
    // once after it.
    void search()
    {
        QFETCH(QString, query);
        QFETCH(int, limit);
        QFETCH(QStringList, ids);
        FixtureLibrary library;
        QCOMPARE(idsOf(library.search(query, limit)), QStringList()); // nothing before a load
        QVERIFY(writeFile(m_shippedPath, searchCatalogue()));
        QVERIFY(library.load(m_shippedPath));
        QCOMPARE(idsOf(library.search(query, limit)), ids);
    }

    // The expected lists fit these points: 4 for the same maker, 2 for the same pan and tilt flag,
    // 1 for the same colour flag, 1 for the same number of heads and 2 for the same number of
    // channels. Models below 3 are left out, the highest score comes first, and ties keep
    // catalogue order.
    void alternatives_data()
    {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("ids");
        // Acme Spot 250: pan and tilt, colour, 6 channels, 1 head. Mini Spot: same maker,
        // 4 + 1 (heads) = 5. Bolt Mover: same flags, 3 though counts differ. Bolt Dimmer 6:
        // 3 for equal channels and heads. The rest stay below 3; the model itself never shows.
        const QByteArray spot = profileJson("acme.spot250", "Acme", "Spot 250", kSpotChannels);
        // Mini Spot leads with 5. Dimmer 6 and Mover both have 3 and stand in catalogue order, so
        // a lower one would show a changed tie rule.
        QTest::newRow("moving head")
            << spot << 40 << QStringList {"acme.minispot", "bolt.dimmer6", "bolt.mover"};
        // The count cuts the ranked list and leaves the best one.
        QTest::newRow("count") << spot << 1 << QStringList {"acme.minispot"};
        QTest::newRow("maker compared without case")
            << profileJson("x", "BOLT", "Other", "\"dim\"") << 40
            // Bolt Dimmer 6: 4 + 2 + 1 + 1 = 8; Spotlight 4 + 2 + 1 + 3 = 10; Mover 4 + 0 + 0 + 0;
            // generic dimmer and fog 0 + 2 + 1 + 3 = 6, Mini Spot 2 + 1 + 1 = 4, generic RGB(W) 2 + 1 = 3.
            << QStringList {"bolt.spotlight", "bolt.dimmer6", "generic.dimmer", "generic.fog", "acme.minispot",
                            "bolt.mover", "generic.rgb", "generic.rgbw"};
        // Two empty makers are not the same maker: RGBW gets 6 points here, where a match on the
        // maker would make it 10.
        QTest::newRow("no maker earns nothing from makerless models")
            << profileJson("x", "", "Other", "\"red\", \"green\", \"blue\", \"white\"") << 40
            // generic RGBW 2 + 1 + 3 = 6; generic RGB 2 + 1 + 1 = 4; the one-head models without
            // colour 2 + 1 = 3; Spot 250 and Mover below 3.
            << QStringList {"generic.rgbw", "generic.rgb", "generic.dimmer", "generic.fog", "acme.minispot",
                            "bolt.dimmer6", "bolt.spotlight"};
    }

    // The model is parsed on its own and need not be in the library; the rows with id "x" are not.
    void alternatives()
    {
        QFETCH(QByteArray, profile);
        QFETCH(int, count);
        QFETCH(QStringList, ids);
        const km::FixtureProfile model = km::parseFixtureProfile(km::parseJson(profile));
        FixtureLibrary library;
        QCOMPARE(idsOf(library.alternativesFor(model, count)), QStringList());
        QVERIFY(writeFile(m_shippedPath, searchCatalogue()));
        QVERIFY(library.load(m_shippedPath));
        QCOMPARE(idsOf(library.alternativesFor(model, count)), ids);
    }

    // The route selects how the server behaves, and served is the body that the download route
    // hands out. written tells whether the per-user file must then hold that body or still the old
    // one.
    void update_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<QString>("currentSha");
        QTest::addColumn<uint>("timeoutMs");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("written");

        const QString download = QStringLiteral("/download/fixtures_catalog.json");
        const QByteArray three = catalogue("sha-new", {profileJson("a", "Acme", "A", "\"dim\""),
                                                       profileJson("b", "Acme", "B", "\"dim\""),
                                                       profileJson("c", "Acme", "C", "\"dim\"")});
        const QByteArray threeNoSha = catalogue({}, {profileJson("a", "Acme", "A", "\"dim\""),
                                                     profileJson("b", "Acme", "B", "\"dim\""),
                                                     profileJson("c", "Acme", "C", "\"dim\"")});
        const QString arrived = QStringLiteral("A newer fixture library arrived: 3 lights. It is used from the next start.");
        // The message counts the profiles in the download, three here.
        QTest::newRow("newer catalogue") << download << three << "sha-old" << 8000u << arrived << true;
        QTest::newRow("nothing loaded yet") << download << three << "" << 8000u << arrived << true;
        // An equal sha is enough to stop: nothing is written, even though the per-user file in
        // this test holds other content.
        QTest::newRow("same sha") << download << three << "sha-new" << 8000u
                                  << "The fixture library is up to date (3 lights)." << false;
        // Both shas are empty here, and that must not count as being equal.
        QTest::newRow("no sha in the download: always written") << download << threeNoSha << "" << 8000u << arrived
                                                               << true;
        QTest::newRow("redirect to plain HTTP") << "/redirect-http" << three << "sha-old" << 8000u
                                                << "The fixture library could not be checked: Insecure redirect."
                                                << false;
        // A short timeout keeps this row quick, since it runs until the time is up.
        QTest::newRow("silent server") << "/silent" << three << "sha-old" << 700u
                                       << "The fixture library could not be checked: 127.0.0.1 did not answer."
                                       << false;
        QTest::newRow("no catalogue") << "/not-a-catalogue" << three << "sha-old" << 8000u
                                      << "The fixture library on 127.0.0.1 could not be read: the fixture library "
                                         "did not parse: unexpected character at offset 0."
                                      << false;
        // The limit is 64 * 1024 * 1024 = 67108864 bytes, and this body is one byte longer. The
        // longer timeout leaves time for the transfer.
        QTest::newRow("a byte over 64 MiB")
            << "/big?bytes=67108865" << three << "sha-old" << 30000u
            << "The fixture library on 127.0.0.1 could not be read: it holds more than 67108864 bytes." << false;
        // The limit itself is still allowed. The body fails later, in the parser, and the offset
        // equals the full length, which shows that all of it was read.
        QTest::newRow("64 MiB is read whole")
            << "/big?bytes=67108864" << three << "sha-old" << 30000u
            << "The fixture library on 127.0.0.1 could not be read: the fixture library did not parse: unexpected "
               "end of document at offset 67108864."
            << false;
    }

    // Seeds the per-user file with an old catalogue, runs one update and compares the message, the
    // time taken and the bytes left on disk.
    void update()
    {
        if (!m_serverSkip.isEmpty())
            QSKIP(qPrintable(m_serverSkip));
        QFETCH(QString, route);
        QFETCH(QByteArray, served);
        QFETCH(QString, currentSha);
        QFETCH(uint, timeoutMs);
        QFETCH(QString, message);
        QFETCH(bool, written);
        // The server reads nothing from this process directly, so the file has to be in place
        // before the request.
        QVERIFY(writeFile(m_served, served));
        const QByteArray old = taggedCatalogue("old", "sha-old");
        QVERIFY(writeFile(m_userPath, old));

        FixtureLibrary library;
        QElapsedTimer took;
        took.start();
        QCOMPARE(library.update(currentSha, timeoutMs, m_base + route), message);
        // The timeout must bound the whole call; 3 seconds are allowed on top for slow machines.
        QVERIFY2(took.elapsed() < qint64(timeoutMs) + 3000, qPrintable(QString::number(took.elapsed())));
        // An update only stores the file. The library object stays as it was, which is why the
        // message speaks of the next start.
        QVERIFY(!library.isLoaded());

        QFile stored(m_userPath);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        // The stored file must equal the download byte for byte, or else still be the old one.
        QCOMPARE(stored.readAll(), written ? served : old);
        // The save leaves nothing else behind.
        QCOMPARE(QDir(QFileInfo(m_userPath).path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList {"fixtures_catalog.json"});
    }

    // A second update while the first waits in its event loop is refused; the first still ends
    // as it should, and a later one runs.
    void updateRefusedWhileOneRuns()
    {
        if (!m_serverSkip.isEmpty())
            QSKIP(qPrintable(m_serverSkip));
        QFile::remove(m_userPath);
        QVERIFY(writeFile(m_served, taggedCatalogue("new", "sha-new")));
        FixtureLibrary library;
        QString second;
        // Fires 100 ms into the first update, from the event loop that update runs while it waits.
        // The lambda holds references to locals, which are still alive because the first call
        // takes a full second.
        QTimer::singleShot(100, [&] {
            second = library.update(QString(), 8000, m_base + QStringLiteral("/download/fixtures_catalog.json"));
        });
        // The silent route keeps this call waiting until its 1000 ms are up, which leaves the
        // timer ample time.
        QCOMPARE(library.update(QString(), 1000, m_base + QStringLiteral("/silent")),
                 QStringLiteral("The fixture library could not be checked: 127.0.0.1 did not answer."));
        QCOMPARE(second, QStringLiteral("The fixture library is being checked already: wait for that check to end."));
        // The refused call must not have downloaded anything behind the message.
        QVERIFY(!QFileInfo::exists(m_userPath));
        // Shows that the mark for a running update is cleared even after one that failed.
        QCOMPARE(library.update(QString(), 8000, m_base + QStringLiteral("/download/fixtures_catalog.json")),
                 QStringLiteral("A newer fixture library arrived: 2 lights. It is used from the next start."));
    }

    // A per-user folder that cannot be made (it would sit under a regular file).
    void updateCannotWrite()
    {
        if (!m_serverSkip.isEmpty())
            QSKIP(qPrintable(m_serverSkip));
        QVERIFY(writeFile(m_served, taggedCatalogue("new", "sha-new")));
        // A regular file where a folder is needed stops the path from being made whatever rights
        // the user has; a write-protected folder would not stop root.
        QVERIFY(writeFile(path(QStringLiteral("plain-file")), "x"));
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(path(QStringLiteral("plain-file/config"))));
        // Taken while the variable is changed, since the path follows it.
        const QString target = km::fixtureLibraryPath();
        FixtureLibrary library;
        const QString message = library.update(QString(), 8000, m_base + QStringLiteral("/download/fixtures_catalog.json"));
        // Restored before the checks, because a failing one returns at once and would leave the
        // process with the unusable folder.
        qputenv("XDG_CONFIG_HOME", saved);
        QCOMPARE(target, path(QStringLiteral("plain-file/config/Kelmarra/kelmarra-player/fixtures_catalog.json")));
        // The download itself succeeded, so the message names the target file and not the server.
        QCOMPARE(message, QStringLiteral("The newer fixture library could not be written to '%1'.").arg(target));
    }
};

KM_TEST(FixtureLibraryTest, "tst_fixturelibrary")
#include "tst_fixturelibrary.moc"
