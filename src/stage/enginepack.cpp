/*
 * Finds and checks the web engine's folder before it is used. EnginePack::find builds the
 * candidate folders and passes those with a manifest to EnginePack::read, which goes through
 * identity, protocol, platform, files and licences in that order and stops at the first refusal.
 * Listed paths go through resolveInside before the disk is touched, and sha256Of hashes the files
 * on other threads. valid is set only at the end of read, so a record returned early may have some
 * fields filled but is not usable.
 */
#include "enginepack.h"

#include "platform/enginepackinfo.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <future>
#include <thread>
#include <vector>

namespace km {

namespace {

constexpr int kProtocolVersion = 1;
constexpr qint64 kManifestMaxBytes = 4 * 1024 * 1024;
constexpr qsizetype kHashBlockBytes = 1024 * 1024;

// Gives one spelling for a folder, so find can spot duplicates by comparing strings: "engine/" and
// "./engine" become the same path.
QString cleanAbsolute(const QString &folder) { return QDir::cleanPath(QDir(folder).absolutePath()); }

// A member that is absent or not a string reads as empty, which the checks in read treat as not
// stated.
QString stringMember(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

// The file's SHA-256 in lower-case hexadecimal; empty when it cannot be read.
QString sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Read in large blocks: the hash of a whole pack delays the engine's first start.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(kHashBlockBytes, Qt::Uninitialized);
    while (true) {
        const qint64 got = file.read(block.data(), block.size());
        // A read error gives an empty text, not the hash of the part read so far; 0 means the end
        // of the file.
        if (got < 0)
            return QString();
        if (got == 0)
            break;
        hash.addData(QByteArrayView(block.constData(), got));
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

QString engineNotInstalledDetail() { return QStringLiteral("the app engine is not installed"); }

QString resolveInside(const QString &folder, const QString &path)
{
    if (path.isEmpty() || path.contains(QLatin1String("..")) || path.startsWith(QLatin1Char('/'))
        || path.startsWith(QLatin1Char('\\')) || path.contains(QLatin1Char(':')))
        return QString();
    const QDir dir(folder);
    const QString candidate = QDir::cleanPath(dir.absoluteFilePath(path));
    // The closing slash matters: with the folder /a/pack, the path /a/pack2/x would otherwise pass
    // as a prefix match. It also refuses ".", which resolves to the folder itself and not to
    // something in it.
    const QString base = QDir::cleanPath(dir.absolutePath()) + QLatin1Char('/');
    return candidate.startsWith(base) ? candidate : QString();
}

EnginePack EnginePack::read(const QString &folder)
{
    EnginePack pack;
    pack.folder = cleanAbsolute(folder);
    QFile file(QDir(pack.folder).filePath(QStringLiteral("pack.json")));
    // Without a manifest the error stays empty as well, so find passes over the folder without
    // listing a problem.
    if (!QFileInfo(file.fileName()).isFile() || !file.open(QIODevice::ReadOnly))
        return pack;
    pack.found = true;
    // Tested before reading, so an oversized file is not loaded. A manifest of exactly 4194304
    // bytes is still accepted.
    if (file.size() > kManifestMaxBytes) {
        pack.error = QStringLiteral("the engine's pack.json could not be read (it is larger than %1 bytes)")
                         .arg(kManifestMaxBytes);
        return pack;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.read(kManifestMaxBytes), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        pack.error = QStringLiteral("the engine's pack.json could not be read (%1)").arg(parseError.errorString());
        return pack;
    }
    const QJsonObject manifest = document.object();
    pack.pack = stringMember(manifest, "pack");
    pack.version = stringMember(manifest, "version");
    const QJsonValue proto = manifest.value(QLatin1String("proto"));
    // A missing, textual or fractional number becomes 0, which does not equal kProtocolVersion and
    // is refused below.
    pack.proto = proto.isDouble() ? proto.toInt() : 0;
    pack.engine = stringMember(manifest, "engine");
    pack.engineVersion = stringMember(manifest, "engine_version");
    pack.platform = stringMember(manifest, "platform");
    pack.built = stringMember(manifest, "built");

    // The cheap checks come before the hashing, so a foreign or mismatched pack is refused without
    // reading its files.
    if (pack.pack != QLatin1String("kelmarra.web")) {
        pack.error = QStringLiteral("that folder holds \"%1\", which is not the Kelmarra web engine").arg(pack.pack);
        return pack;
    }
    if (pack.proto != kProtocolVersion) {
        pack.error = QStringLiteral("this is an engine for a different Kelmarra (it speaks version %1, this player speaks %2)")
                         .arg(pack.proto)
                         .arg(kProtocolVersion);
        return pack;
    }
    const QString platform = QString::fromLatin1(kEnginePlatform);
    // A manifest that names no platform passes; only a different name is refused.
    if (!pack.platform.isEmpty() && pack.platform != platform) {
        pack.error = QStringLiteral("this engine was built for %1, not %2").arg(pack.platform, platform);
        return pack;
    }
    const QJsonArray files = manifest.value(QLatin1String("files")).toArray();
    // toArray gives an empty array for a missing member or one of another type, so those cases end
    // here too.
    if (files.isEmpty()) {
        pack.error = QStringLiteral("the engine's pack.json lists no files");
        return pack;
    }
    const QString program = QString::fromLatin1(kEngineProgram);
    // The files are hashed a few at a time on their own threads, checked in manifest order,
    // and the check stops at the first that fails: the hashing delays the engine's first start.
    const int batch = int(qBound(1u, std::thread::hardware_concurrency(), 4u));
    for (qsizetype first = 0; first < files.size(); first += batch) {
        struct Item {
            QString path;
            QString checksum;
            QString resolved;
            std::future<QString> sum;
        };
        std::vector<Item> items;
        for (qsizetype i = first; i < qMin(files.size(), first + batch); ++i) {
            const QJsonObject entry = files.at(i).toObject();
            // The checksum is lowered because sha256Of returns lower case and the two are compared
            // as text.
            Item item {stringMember(entry, "path"), stringMember(entry, "sha256").toLower(), QString(), {}};
            item.resolved = resolveInside(pack.folder, item.path);
            // Hashing starts only for an entry with a resolved path, an existing file and a
            // checksum; otherwise sum holds no result. A future from std::async waits in its
            // destructor, so an early return below still waits for the rest of the batch, and no
            // thread outlives read.
            if (!item.resolved.isEmpty() && QFileInfo(item.resolved).isFile() && !item.checksum.isEmpty())
                item.sum = std::async(std::launch::async, sha256Of, item.resolved);
            items.push_back(std::move(item));
        }
        for (Item &item : items) {
            // These refusals must come before sum.get(), which needs a started hash. Going through
            // the items in order means the first bad entry in the manifest is the one reported,
            // whichever thread finishes first.
            if (item.resolved.isEmpty()) {
                pack.error = QStringLiteral("the engine's pack.json names a file outside the pack (%1)").arg(item.path);
                return pack;
            }
            if (!QFileInfo(item.resolved).isFile()) {
                pack.error = QStringLiteral("the engine is missing a file it needs (%1)").arg(item.path);
                return pack;
            }
            if (item.checksum.isEmpty()) {
                pack.error = QStringLiteral("the engine's pack.json has no checksum for %1").arg(item.path);
                return pack;
            }
            // A file that could not be read gives an empty hash, which differs from the non-empty
            // checksum and is refused here as well.
            if (item.sum.get() != item.checksum) {
                pack.error = QStringLiteral("the engine's %1 is not the file that was shipped; install it again").arg(item.path);
                return pack;
            }
            // Only the file name is compared, so the program may lie in a subfolder. Because it is
            // picked from the listed files after the comparison above, the executable has had its
            // hash checked.
            if (QFileInfo(item.path).fileName() == program)
                pack.executable = item.resolved;
        }
    }
    if (pack.executable.isEmpty()) {
        pack.error = QStringLiteral("the engine has no %1 in it").arg(program);
        return pack;
    }
    // A licence that is missing or resolves outside the folder is left out and does not refuse the
    // pack.
    for (const QJsonValue &entry : manifest.value(QLatin1String("licences")).toArray()) {
        const QString resolved = resolveInside(pack.folder, entry.toString());
        if (!resolved.isEmpty() && QFileInfo(resolved).isFile())
            pack.licences.append(resolved);
    }
    pack.valid = true;
    return pack;
}

// The order in which candidates are appended is their priority. An empty argument adds none, since
// an empty folder name would otherwise stand for the current directory.
EnginePackSearch EnginePack::find(const QString &engineDir, const QString &programFolder, const QString &dataFolder)
{
    QStringList candidates;
    if (!engineDir.isEmpty())
        candidates.append(cleanAbsolute(engineDir));
    if (!programFolder.isEmpty())
        candidates.append(cleanAbsolute(QDir(programFolder).filePath(QStringLiteral("engine"))));
    if (!dataFolder.isEmpty())
        candidates.append(cleanAbsolute(QDir(dataFolder).filePath(QStringLiteral("engine"))));
    EnginePackSearch search;
    for (const QString &candidate : std::as_const(candidates)) {
        // Skips a folder reached by two routes, so that it is neither hashed nor reported twice.
        if (search.tried.contains(candidate))
            continue;
        search.tried.append(candidate);
        if (!QFileInfo(QDir(candidate).filePath(QStringLiteral("pack.json"))).isFile())
            continue;
        const EnginePack pack = read(candidate);
        // Stops at the first valid pack, but problems keeps the refusals of the candidates before
        // it.
        if (pack.valid) {
            search.pack = pack;
            break;
        }
        if (!pack.error.isEmpty())
            search.problems.append(QStringLiteral("%1: %2").arg(candidate, pack.error));
    }
    return search;
}

} // namespace km
