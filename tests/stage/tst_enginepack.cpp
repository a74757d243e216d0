// The engine pack check over packs made at test time: each refusal in its order, paths that
// would leave the folder, letter case of checksums, licences, and the search over the three
// places.

#include "kmtest.h"
#include "enginepacks.h"

#include "platform/enginepackinfo.h"
#include "stage/enginepack.h"

#include <QTemporaryDir>
#include <QTest>

using km::EnginePack;
using namespace km::test;

namespace {

const QString kProgram = QString::fromLatin1(km::kEngineProgram);
// The contents are arbitrary; they matter only through their checksums.
const QByteArray kEngineBytes = "engine program bytes";
const QByteArray kOtherBytes = "a library";

// What each case does to a good manifest.
enum class Change { None, Pack, Proto, NoProto, Platform, NoPlatform, NoFiles, Outside, Missing, NoSum, WrongSum,
                    NoProgram, Array, NotJson, CapitalSum, MissingThenWrong };

} // namespace

class EnginePackTest : public QObject {
    Q_OBJECT
private slots:
    void check_data()
    {
        // The change travels as an int, which needs no registration with Qt's type system, and
        // check() casts it back.
        QTest::addColumn<int>("change");
        QTest::addColumn<QString>("error"); // empty: valid
        const QString platform = QString::fromLatin1(km::kEnginePlatform);
        QTest::newRow("good") << int(Change::None) << QString();
        QTest::newRow("capital checksum") << int(Change::CapitalSum) << QString();
        // A manifest without a platform is accepted; only one that names a different platform is
        // refused.
        QTest::newRow("no platform") << int(Change::NoPlatform) << QString();
        // An array is valid JSON, so the parser has nothing to report and Qt's text for success
        // ends up in the message.
        QTest::newRow("array") << int(Change::Array) << "the engine's pack.json could not be read (no error occurred)";
        QTest::newRow("not json") << int(Change::NotJson)
                                  << "the engine's pack.json could not be read (illegal value)";
        QTest::newRow("other pack") << int(Change::Pack)
                                    << "that folder holds \"kelmarra.other\", which is not the Kelmarra web engine";
        QTest::newRow("proto 2") << int(Change::Proto)
                                 << "this is an engine for a different Kelmarra (it speaks version 2, this player speaks 1)";
        // A missing version counts as 0, so it is refused like any other wrong version.
        QTest::newRow("no proto") << int(Change::NoProto)
                                  << "this is an engine for a different Kelmarra (it speaks version 0, this player speaks 1)";
        QTest::newRow("other platform") << int(Change::Platform)
                                        << QStringLiteral("this engine was built for windows-x86_64, not %1").arg(platform);
        QTest::newRow("no files") << int(Change::NoFiles) << "the engine's pack.json lists no files";
        QTest::newRow("outside") << int(Change::Outside)
                                 << "the engine's pack.json names a file outside the pack (../x)";
        QTest::newRow("missing") << int(Change::Missing) << "the engine is missing a file it needs (lib/gone.so)";
        QTest::newRow("no checksum") << int(Change::NoSum) << "the engine's pack.json has no checksum for lib/other.so";
        QTest::newRow("wrong checksum")
            << int(Change::WrongSum)
            << "the engine's lib/other.so is not the file that was shipped; install it again";
        QTest::newRow("first failing file ends it") << int(Change::MissingThenWrong)
                                                    << "the engine is missing a file it needs (lib/gone.so)";
        QTest::newRow("no program") << int(Change::NoProgram) << QStringLiteral("the engine has no %1 in it").arg(kProgram);
    }
    void check()
    {
        QFETCH(int, change);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(writeBytes(dir.filePath(QStringLiteral("bin/") + kProgram), kEngineBytes));
        QVERIFY(writeBytes(dir.filePath(QStringLiteral("lib/other.so")), kOtherBytes));
        // The order matters below: entry 0 is the library, which several cases replace, and the
        // last entry is the program, which NoProgram removes.
        QJsonArray files {packEntry(QStringLiteral("lib/other.so"), sha256Hex(kOtherBytes)),
                          packEntry(QStringLiteral("bin/") + kProgram, sha256Hex(kEngineBytes))};
        // The manifest takes a copy of the list, so later edits to files do not reach it until
        // they are stored again after the switch.
        QJsonObject manifest = goodManifest(files);
        switch (Change(change)) {
        case Change::None: break;
        case Change::Pack: manifest[QStringLiteral("pack")] = QStringLiteral("kelmarra.other"); break;
        case Change::Proto: manifest[QStringLiteral("proto")] = 2; break;
        case Change::NoProto: manifest.remove(QStringLiteral("proto")); break;
        case Change::Platform: manifest[QStringLiteral("platform")] = QStringLiteral("windows-x86_64"); break;
        case Change::NoPlatform: manifest.remove(QStringLiteral("platform")); break;
        case Change::NoFiles: manifest[QStringLiteral("files")] = QJsonArray {}; break;
        // Put in front, so the bad entry is met before the good ones.
        case Change::Outside: files.prepend(packEntry(QStringLiteral("../x"), sha256Hex(""))); break;
        case Change::Missing: files.prepend(packEntry(QStringLiteral("lib/gone.so"), sha256Hex(""))); break;
        case Change::NoSum: files[0] = packEntry(QStringLiteral("lib/other.so"), QString()); break;
        // The file on disk stays as it was; the manifest holds the checksum of different bytes.
        case Change::WrongSum: files[0] = packEntry(QStringLiteral("lib/other.so"), sha256Hex("something else")); break;
        // The program is still on disk and only its entry goes, so the refusal has to come from
        // the manifest's list.
        case Change::NoProgram: files.removeLast(); break;
        // Checksums are compared without regard to letter case, so this pack stays valid.
        case Change::CapitalSum:
            files[0] = packEntry(QStringLiteral("lib/other.so"), sha256Hex(kOtherBytes).toUpper());
            break;
        // Two entries are bad here, one missing and one with a wrong checksum. Only the first is
        // reported, which shows that checking stops there.
        case Change::MissingThenWrong:
            files = QJsonArray {packEntry(QStringLiteral("lib/gone.so"), sha256Hex("")),
                                packEntry(QStringLiteral("lib/other.so"), sha256Hex("something else")),
                                packEntry(QStringLiteral("bin/") + kProgram, sha256Hex(kEngineBytes))};
            break;
        default: break;
        }
        // NoFiles has already stored an empty list, which this would overwrite with the good one.
        if (Change(change) != Change::NoFiles)
            manifest[QStringLiteral("files")] = files;
        if (Change(change) == Change::Array)
            QVERIFY(writeBytes(dir.filePath(QStringLiteral("pack.json")), "[1, 2]"));
        else if (Change(change) == Change::NotJson)
            QVERIFY(writeBytes(dir.filePath(QStringLiteral("pack.json")), "pack = kelmarra"));
        else
            QVERIFY(writeManifest(dir.path(), manifest));

        const EnginePack pack = EnginePack::read(dir.path());
        // Refused packs count as found too, even when the manifest cannot be parsed: found tells
        // that a manifest was there, valid that the pack passed.
        QVERIFY(pack.found);
        QCOMPARE(pack.error, error);
        // The two results must agree: a pack is valid exactly when it has no error.
        QCOMPARE(pack.valid, error.isEmpty());
        if (pack.valid)
            QCOMPARE(pack.executable, QDir::cleanPath(dir.filePath(QStringLiteral("bin/") + kProgram)));
    }

    void insidePaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("taken");
        QTest::newRow("up") << "../x" << false;
        // This path would stay within the folder, yet it is refused: two dots in a row are not
        // accepted even inside a name.
        QTest::newRow("dots in a name") << "a..b/c" << false;
        QTest::newRow("rooted") << "/x" << false;
        QTest::newRow("backslash rooted") << "\\x" << false;
        QTest::newRow("drive") << "C:/x" << false;
        // A colon is refused anywhere, not just after a drive letter.
        QTest::newRow("colon") << "x:y" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("plain") << "x" << true;
        QTest::newRow("folder") << "bin/kelmarra-web" << true;
        QTest::newRow("dot segment") << "./bin/x" << true;
    }
    void insidePaths()
    {
        QFETCH(QString, path);
        QFETCH(bool, taken);
        // The test does not create this folder; the rows are about the form of the path.
        const QString folder = QStringLiteral("/opt/pack");
        const QString resolved = km::resolveInside(folder, path);
        QCOMPARE(!resolved.isEmpty(), taken);
        // The slash is part of the prefix, so a neighbour such as /opt/packs/x would not pass as
        // inside.
        if (taken)
            QVERIFY(resolved.startsWith(folder + QLatin1Char('/')));
    }

    void licencesSkipTheMissing()
    {
        QTemporaryDir dir;
        // The program sits at the top of the pack here, so a bin folder is not required.
        QVERIFY(writeBytes(dir.filePath(kProgram), kEngineBytes));
        QVERIFY(writeBytes(dir.filePath(QStringLiteral("LICENCE.txt")), "text"));
        QJsonObject manifest = goodManifest(QJsonArray {packEntry(kProgram, sha256Hex(kEngineBytes))});
        // The first name has no file and the second leaves the folder. Both are dropped without
        // making the pack invalid, and only the third is returned.
        manifest[QStringLiteral("licences")] = QJsonArray {QStringLiteral("gone.txt"), QStringLiteral("../LICENCE.txt"),
                                                           QStringLiteral("LICENCE.txt")};
        QVERIFY(writeManifest(dir.path(), manifest));
        const EnginePack pack = EnginePack::read(dir.path());
        QVERIFY(pack.valid);
        QCOMPARE(pack.licences, QStringList {QDir::cleanPath(dir.filePath(QStringLiteral("LICENCE.txt")))});
    }

    // The option's folder, then "engine" beside the program, then "engine" in the data folder;
    // a folder without a manifest says nothing, one named twice is tried once.
    void search()
    {
        QTemporaryDir dir;
        const QString option = dir.filePath(QStringLiteral("option"));
        const QString program = dir.filePath(QStringLiteral("program"));
        const QString data = dir.filePath(QStringLiteral("data"));
        // The option's folder exists but holds no manifest, so it appears among the places tried
        // and adds no problem.
        QDir().mkpath(option);
        QVERIFY(writeBytes(QDir(program).filePath(QStringLiteral("engine/") + kProgram), kEngineBytes));
        // The program beside the player is real, but its manifest carries the checksum of other
        // bytes, so this pack is refused and the search has to go on to the data folder.
        QJsonObject broken = goodManifest(QJsonArray {packEntry(kProgram, sha256Hex("not it"))});
        QVERIFY(writeManifest(QDir(program).filePath(QStringLiteral("engine")), broken));
        QVERIFY(writeBytes(QDir(data).filePath(QStringLiteral("engine/") + kProgram), kEngineBytes));
        QVERIFY(writeManifest(QDir(data).filePath(QStringLiteral("engine")),
                              goodManifest(QJsonArray {packEntry(kProgram, sha256Hex(kEngineBytes))})));

        const km::EnginePackSearch found = EnginePack::find(option, program, data);
        QVERIFY(found.pack.valid);
        QCOMPARE(found.pack.folder, QDir::cleanPath(data + QStringLiteral("/engine")));
        // Places are listed in the order they were tried, with cleaned paths, including the one
        // that succeeded.
        QCOMPARE(found.tried, (QStringList {QDir::cleanPath(option), QDir::cleanPath(program + QStringLiteral("/engine")),
                                            QDir::cleanPath(data + QStringLiteral("/engine"))}));
        // The refused pack is still reported although a later one was valid, with its folder in
        // front so the reader can tell which place is meant.
        QCOMPARE(found.problems,
                 QStringList {QStringLiteral("%1: the engine's %2 is not the file that was shipped; install it again")
                                  .arg(QDir::cleanPath(program + QStringLiteral("/engine")), kProgram)});

        // The option naming the program's own engine folder: tried once.
        const km::EnginePackSearch twice = EnginePack::find(program + QStringLiteral("/engine"), program, QString());
        // The empty data folder adds no place of its own, so a single entry remains.
        QCOMPARE(twice.tried, QStringList {QDir::cleanPath(program + QStringLiteral("/engine"))});
        QCOMPARE(twice.problems.size(), 1);
        QVERIFY(!twice.pack.valid);
        // Here find differs from read: a refused pack shows up only in problems, and the returned
        // pack stays unfound although a manifest was there.
        QVERIFY(!twice.pack.found);
    }
};

KM_TEST(EnginePackTest, "tst_enginepack")
#include "tst_enginepack.moc"
