/*
 * Decides which paths count as shows, turns them into list rows and brings outside shows into one
 * folder. The path tests are shared: scanShows filters candidates with them, readShowEntry picks
 * its way of reading by them, and importShow refuses a source that fails them. importShow then
 * picks a free name, unpacks or copies, and reads the result back through readShowEntry, so its
 * answer carries the name the list will show. Nothing is remembered between calls; the file system
 * is the only shared state.
 */
#include "showsfolder.h"

#include "show/boundedfile.h"
#include "show/configfolder.h"
#include "show/json.h"
#include "show/loadshow.h"
#include "show/showtexts.h"
#include "show/showunpack.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtGlobal>

#include <algorithm>

namespace km::ui {

QString defaultShowsFolder()
{
    const QString config = appConfigFolder();
    if (config.isEmpty())
        return QString();
    // An existing folder beside the configuration wins over one in the data folder; only when
    // neither exists is the first one made.
    const QString first = QDir(config).filePath(QStringLiteral("Shows"));
    if (QFileInfo(first).isDir())
        return first;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!data.isEmpty()) {
        const QString second = QDir(data).filePath(QStringLiteral("Shows"));
        // The two locations can be the same folder, which was already tested above.
        if (second != first && QFileInfo(second).isDir())
            return second;
    }
    // The path is returned whatever mkpath answers; importShow makes the folder again and reports
    // it when that fails.
    QDir().mkpath(first);
    return first;
}

bool isShowFile(const QString &path)
{
    const QString trimmed = path.trimmed();
    if (!trimmed.endsWith(QLatin1String(".obshow"), Qt::CaseInsensitive))
        return false;
    const QFileInfo info(trimmed);
    return info.exists() && info.isFile();
}

bool isShowPath(const QString &path)
{
    if (path.trimmed().isEmpty())
        return false;
    if (isShowFile(path))
        return true;
    // From here on the path is used as given, blanks included, so callers trim first, as scanShows
    // and importShow do.
    if (!QFileInfo(path).isDir())
        return false;
    const QFileInfo bundle(QDir(path).filePath(QStringLiteral("bundle.json")));
    return bundle.exists() && bundle.isFile();
}

namespace {

// Letter case in paths as the file system sees it: "Gig" and "gig" are two shows on Linux.
#if defined(Q_OS_WIN) || defined(Q_OS_DARWIN)
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseSensitive;
#endif

QString cannotCopy(const QString &path) { return QStringLiteral("cannot copy '%1'").arg(path); }

// The path with links resolved, also when its last parts do not exist yet.
QString resolvedPath(const QString &path)
{
    // Climbs to the nearest part that exists, resolves that, then puts the missing names back. If
    // /data/shows is a link to /mnt/s, then /data/shows/new/a gives missing = [new, a] and the
    // result /mnt/s/new/a.
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList missing;
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).path();
        // A root is its own parent; without this stop, a root that does not exist would loop
        // forever.
        if (parent == existing)
            break;
        missing.prepend(QFileInfo(existing).fileName());
        existing = parent;
    }
    QString resolved = QFileInfo(existing).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, so the unresolved text stands in.
    if (resolved.isEmpty())
        resolved = existing;
    for (const QString &part : std::as_const(missing))
        resolved = QDir(resolved).filePath(part);
    return resolved;
}

// Both are resolved paths.
bool isSameOrInside(const QString &path, const QString &folder)
{
    if (path.compare(folder, kPathCase) == 0)
        return true;
    // The closing slash keeps siblings apart: /shows/gig2 starts with /shows/gig but not with
    // /shows/gig/. A root already ends in a slash and must not get a second one.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix, kPathCase);
}

bool isTaken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink(); // a dangling link still holds the name
}

struct CopyWalk {
    QString copyRoot;       // resolved destination
    QStringList foldersOnPath; // resolved source folders from the top down to the one in hand
    // Set where the copy fails; each level above returns at once, so the first failure is the one
    // reported.
    QString error;
};

bool copyTree(const QString &source, const QString &destination, int depth, CopyWalk &walk)
{
    if (!QDir().mkpath(destination)) {
        walk.error = QStringLiteral("cannot create '%1'").arg(destination);
        return false;
    }
    // System entries too: on Linux that is how dangling links show, and they must fail the
    // copy rather than vanish from it.
    const QFileInfoList entries =
        QDir(source).entryInfoList(QDir::Dirs | QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    const QDir target(destination);
    for (const QFileInfo &entry : entries) {
        const QString from = entry.absoluteFilePath();
        const QString to = target.filePath(entry.fileName());
        // isDir follows links, so a linked folder is copied as a real folder with its contents.
        if (entry.isDir()) {
            const QString resolved = entry.canonicalFilePath();
            // The source itself is depth 0, so folders 32 levels below it are still copied and a
            // folder at level 33 is refused. Only the folders above the current one are compared,
            // so two links side by side to the same folder are both copied, while a link to a
            // parent fails.
            if (depth >= kCopyMaxDepth || resolved.isEmpty()
                || walk.foldersOnPath.contains(resolved, kPathCase) || isSameOrInside(resolved, walk.copyRoot)) {
                walk.error = cannotCopy(from);
                return false;
            }
            walk.foldersOnPath.append(resolved);
            const bool copied = copyTree(from, to, depth + 1, walk);
            // Removed before the result is looked at, so the list matches the current level on
            // success and failure alike.
            walk.foldersOnPath.removeLast();
            if (!copied)
                return false;
        } else if (!entry.isFile() || !QFile::copy(from, to)) {
            walk.error = cannotCopy(from);
            return false;
        }
    }
    return true;
}

ImportResult failedImport(const QString &message)
{
    ImportResult result;
    result.message = message;
    return result;
}

// The message is a pattern whose %1 takes the show's name. ok says that the show is in place, not
// that it opens: entry.opens is not looked at.
ImportResult importedShow(const QString &path, const QString &message)
{
    const ShowEntry entry = readShowEntry(path);
    ImportResult result;
    result.ok = true;
    result.folder = entry.folder;
    result.name = entry.name;
    result.message = message.arg(entry.name);
    return result;
}

} // namespace

ShowEntry readShowEntry(const QString &path)
{
    ShowEntry entry;
    const QFileInfo info(path);
    // cleanPath drops a trailing slash, without which fileName would be empty: "/shows/gig/"
    // becomes "/shows/gig" and the name "gig".
    entry.folder = QDir::cleanPath(info.absoluteFilePath());
    entry.name = QFileInfo(entry.folder).fileName();
    if (entry.name.isEmpty())
        entry.name = entry.folder;
    entry.modified = info.lastModified();

    if (isShowFile(path)) {
        entry.opens = true;
        entry.oneFile = true;
        // Only the last suffix goes: "gig.v2.obshow" is listed as "gig.v2".
        entry.name = QFileInfo(entry.folder).completeBaseName();
        return entry;
    }
    if (!info.isDir()) {
        entry.problem = QStringLiteral("that folder is not there any more");
        return entry;
    }
    if (!isShowPath(entry.folder)) {
        entry.problem = QStringLiteral("no show in this folder");
        return entry;
    }

    QByteArray bytes;
    QString error;
    // The title is read apart from the loader, so a show that fails to load can still be listed
    // under its title. When the read fails or the title is blank, the folder name stays.
    if (readBoundedFile(QDir(entry.folder).filePath(bundleFileName.toString()), bundleMaxBytes, &bytes, &error)) {
        const JsonValue title = parseJson(bytes).value(QStringLiteral("title"));
        if (title.isString() && !title.text.trimmed().isEmpty())
            entry.name = title.text.trimmed();
    }
    const LoadedShow loaded = loadShow(entry.folder);
    entry.opens = loaded.ok;
    entry.songs = qint32(loaded.show.songs.size());
    if (!loaded.ok)
        entry.problem = loaded.messages.isEmpty() ? QStringLiteral("this show could not be read") : loaded.messages.first();
    return entry;
}

QString showSubtitle(const ShowEntry &entry)
{
    if (!entry.opens)
        return entry.problem.isEmpty() ? QStringLiteral("will not open") : entry.problem;
    // Has to come before the song counts: a show file is not loaded, so its songs stay 0 and it
    // would read as having none.
    if (entry.oneFile)
        return QStringLiteral("a show in one file, ready to load");
    if (entry.songs == 0)
        return QStringLiteral("no songs in it");
    if (entry.songs == 1)
        return QStringLiteral("1 song");
    return QStringLiteral("%1 songs").arg(entry.songs);
}

QList<ShowEntry> scanShows(const QStringList &folders)
{
    QList<ShowEntry> entries;
    // Resolved paths, so the same show reached by another way (a link, "..") counts once.
    QStringList seen;
    const auto add = [&](const QString &path) {
        if (entries.size() >= kShowListMax)
            return;
        // The row keeps the path by which the show was first reached; the resolved one serves only
        // to spot duplicates.
        const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        const QString key = resolvedPath(absolute);
        if (seen.contains(key, kPathCase))
            return;
        seen.append(key);
        entries.append(readShowEntry(absolute));
    };

    for (const QString &given : folders) {
        const QString folder = given.trimmed();
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            continue;
        if (isShowPath(folder)) {
            add(folder);
            continue;
        }
        const QDir dir(folder);
        const QStringList subfolders = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &name : subfolders) {
            // Stops before isShowPath touches the disk for rows that could not be added anyway.
            if (entries.size() >= kShowListMax)
                break;
            const QString path = dir.filePath(name);
            if (isShowPath(path))
                add(path);
        }
        // QDir matches name filters without regard to letter case by default, which agrees with
        // isShowFile.
        const QStringList files = dir.entryList({QStringLiteral("*.obshow")}, QDir::Files, QDir::Name);
        for (const QString &name : files) {
            if (entries.size() >= kShowListMax)
                break;
            add(dir.filePath(name));
        }
    }

    // The limit was applied while collecting, so sorting orders the shows found first and does not
    // choose the newest of all. Being stable, it leaves rows with equal time and name in the order
    // found.
    std::stable_sort(entries.begin(), entries.end(), [](const ShowEntry &a, const ShowEntry &b) {
        if (a.modified != b.modified)
            return a.modified > b.modified;
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    return entries;
}

QString freeName(const QString &folder, const QString &base, const QString &suffix)
{
    const QDir dir(folder);
    if (!isTaken(dir.filePath(base + suffix)))
        return base + suffix;
    // The plain name counts as the first: with "Gig" and "Gig (2)" taken, an empty suffix gives
    // "Gig (3)". The name is only tested, not reserved, so the caller has to create it.
    for (int counter = 2; counter <= 499; ++counter) {
        const QString name = QStringLiteral("%1 (%2)%3").arg(base).arg(counter).arg(suffix);
        if (!isTaken(dir.filePath(name)))
            return name;
    }
    return QString();
}

bool copyFolder(const QString &source, const QString &destination, QString *error)
{
    CopyWalk walk;
    const QString from = QDir::cleanPath(QFileInfo(source).absoluteFilePath());
    const QString resolvedSource = QFileInfo(from).canonicalFilePath();
    walk.copyRoot = resolvedPath(destination);
    // A copy inside its own source would copy itself until the disk is full.
    if (resolvedSource.isEmpty() || !QFileInfo(resolvedSource).isDir()
        || isSameOrInside(walk.copyRoot, resolvedSource)) {
        if (error)
            *error = cannotCopy(from);
        return false;
    }
    // The source goes on the path first, so a link inside it that leads back to the top is caught
    // as well.
    walk.foldersOnPath.append(resolvedSource);
    const bool copied = copyTree(from, destination, 0, walk);
    if (!copied && error)
        *error = walk.error;
    return copied;
}

ImportResult importShow(const QString &path, const QString &showsFolder)
{
    const QString source = QDir::cleanPath(QFileInfo(path.trimmed()).absoluteFilePath());
    if (!isShowPath(source))
        return failedImport(
            QStringLiteral("That is not a show: a show is a .obshow file, or a folder with %1 in it.")
                .arg(bundleFileName));
    const QString shows = showsFolder.trimmed();
    if (shows.isEmpty() || !QDir().mkpath(shows))
        return failedImport(QStringLiteral("This machine has nowhere to keep shows."));

    // The parent is resolved, not the show itself, so a link lying in the shows folder counts as
    // already here wherever it points.
    const QString holder = resolvedPath(QFileInfo(source).absolutePath());
    if (holder.compare(resolvedPath(shows), kPathCase) == 0)
        return importedShow(source, QStringLiteral("%1 is already here."));

    const bool oneFile = isShowFile(source);
    const QString base = oneFile ? QFileInfo(source).completeBaseName() : QFileInfo(source).fileName();
    // The target is a folder in both cases, hence the empty suffix: "gig.obshow" is unpacked into
    // "gig".
    const QString targetName = freeName(shows, base, QString());
    if (targetName.isEmpty())
        return failedImport(QStringLiteral("there is no free name left for it"));
    const QString target = QDir(shows).filePath(targetName);

    QString error;
    if (oneFile) {
        const QStringList problems = unzipShow(source, target);
        if (!problems.isEmpty())
            error = problems.first();
    } else if (!copyFolder(source, target, &error) && error.isEmpty()) {
        // An empty error means success below, so a failed copy must never leave it empty.
        error = cannotCopy(source);
    }
    if (!error.isEmpty()) {
        // The name was free when chosen, so this clears the partial result of this import and not
        // an older show.
        QDir(target).removeRecursively();
        return failedImport(error);
    }
    return importedShow(target, QStringLiteral("Brought in %1."));
}

} // namespace km::ui
