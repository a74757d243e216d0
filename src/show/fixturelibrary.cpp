/*
 * Loads a catalogue of fixture profiles and answers lookups, searches and requests for similar
 * fixtures. load reads two copies, the given or shipped one and the per-user one, picks one, and
 * derives from its profiles a sorted list of short entries. profile looks in the hash by id, while
 * search and alternativesFor walk the sorted list and score its entries, so both find nothing
 * until load has succeeded. The sorted order also decides between entries of equal score.
 */
#include "fixturelibrary.h"

#include "boundedfile.h"
#include "colourmodel.h"
#include "configfolder.h"
#include "json.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace km {

namespace {

const QString kFileName = QStringLiteral("fixtures_catalog.json");
const QString kFormat = QStringLiteral("ostrabell.fixture_catalog");

// One copy of the catalogue as a load reads it.
struct LibraryCopy {
    QString path;
    bool parsed = false;
    QHash<QString, FixtureProfile> profiles;
    QString contentSha;
    QString error;
};

// A file that cannot be read leaves parsed false and error empty, whereas one that fails to parse
// fills error. load relies on that difference to choose its message.
LibraryCopy readCopy(const QString &path)
{
    LibraryCopy copy;
    copy.path = path;
    QByteArray bytes;
    if (readLibraryFile(path, &bytes))
        copy.parsed = parseFixtureLibrary(bytes, &copy.profiles, &copy.contentSha, &copy.error);
    return copy;
}

} // namespace

bool catalogEntryLess(const CatalogEntry &a, const CatalogEntry &b)
{
    const int byMaker = a.manufacturer.compare(b.manufacturer, Qt::CaseInsensitive);
    if (byMaker != 0)
        return byMaker < 0;
    return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
}

CatalogEntry catalogEntryOf(const FixtureProfile &profile)
{
    CatalogEntry entry;
    entry.profileId = profile.profileId;
    entry.name = profile.name;
    entry.manufacturer = profile.manufacturer;
    entry.channels = std::int32_t(profile.channels.size());
    entry.panTilt = profile.channels.contains(QStringLiteral("pan")) && profile.channels.contains(QStringLiteral("tilt"));
    // A profile that lists no heads counts as one head, so it compares equal to a profile that
    // lists exactly one.
    entry.heads = profile.heads.isEmpty() ? 1 : std::int32_t(profile.heads.size());
    entry.colour = !colourModelOf(profile).isEmpty();
    return entry;
}

QString channelCountText(const CatalogEntry &entry)
{
    const QString channels = entry.channels == 1 ? QStringLiteral("1 channel")
                                                 : QStringLiteral("%1 channels").arg(entry.channels);
    const QString prefix = entry.manufacturer.isEmpty() ? QString() : entry.manufacturer + QLatin1Char(' ');
    // One multi-argument arg: a "%" inside a name stays as it is.
    return QStringLiteral("%1%2 - %3").arg(prefix, entry.name, channels);
}

QString fixtureLibraryPath()
{
    const QString folder = appConfigFolder();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(kFileName);
}

QString shippedFixtureLibraryPath()
{
    const QString folder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    const QString beside = QDir(folder).filePath(kFileName);
    if (QFileInfo::exists(beside))
        return beside;
    // In a macOS bundle the program sits in Contents/MacOS, so this resolves to
    // Contents/Resources.
    const QString resources = QDir::cleanPath(folder + QStringLiteral("/../Resources/") + kFileName);
    if (QFileInfo::exists(resources))
        return resources;
    // Returned although nothing exists there, which gives load a path to name in its error.
    return beside;
}

bool readLibraryFile(const QString &path, QByteArray *bytes)
{
    bytes->clear();
    if (path.isEmpty() || !readBoundedFile(path, kFixtureLibraryMaxBytes, bytes, nullptr))
        return false;
    return !bytes->isEmpty();
}

bool parseFixtureLibrary(const QByteArray &bytes, QHash<QString, FixtureProfile> *profiles, QString *contentSha,
                         QString *error)
{
    const auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    QString parseError;
    const JsonValue root = parseJson(bytes, &parseError);
    if (!root.isObject())
        return fail(QStringLiteral("the fixture library did not parse: %1").arg(parseError));
    if (root.value(QStringLiteral("format")).toString() != kFormat)
        return fail(QStringLiteral("that file is not a fixture library"));

    // Cleared only once the format is accepted, so a file of the wrong kind leaves the caller's
    // map as it was.
    profiles->clear();
    for (const JsonValue &element : root.value(QStringLiteral("profiles")).elements) {
        if (!element.isObject())
            continue;
        FixtureProfile profile = parseFixtureProfile(element);
        if (profile.profileId.isEmpty() || profile.channels.isEmpty())
            continue;
        const QString id = profile.profileId;
        // Inserting under an id already present replaces the value, so the last of two profiles
        // sharing an id wins.
        profiles->insert(id, std::move(profile));
    }
    if (contentSha)
        *contentSha = root.value(QStringLiteral("content_sha256")).toString();
    if (profiles->isEmpty())
        return fail(QStringLiteral("the fixture library is empty"));
    if (error)
        error->clear();
    return true;
}

bool FixtureLibrary::load(const QString &path, QString *error)
{
    // The first success is final: later calls return true without looking at path. A failed call
    // leaves m_loaded false, so loading can be tried again.
    if (m_loaded)
        return true;
    LibraryCopy first = readCopy(path.isEmpty() ? shippedFixtureLibraryPath() : path);
    LibraryCopy user = readCopy(fixtureLibraryPath());

    LibraryCopy *chosen = nullptr;
    // When both copies parse and carry the same content_sha256 text, the first is used; when the
    // texts differ, the per-user copy wins. A copy that fails to parse never displaces one that
    // does.
    if (first.parsed && user.parsed)
        chosen = first.contentSha == user.contentSha ? &first : &user;
    else if (first.parsed)
        chosen = &first;
    else if (user.parsed)
        chosen = &user;
    if (!chosen) {
        if (error)
            *error = !first.error.isEmpty() ? first.error
                                            : QStringLiteral("no fixture library at '%1'").arg(first.path);
        return false;
    }

    m_profiles = std::move(chosen->profiles);
    m_contentSha = chosen->contentSha;
    m_sourcePath = chosen->path;
    m_entries.clear();
    m_entries.reserve(m_profiles.size());
    // The hash yields its values in no fixed order, so the list must be sorted before anything is
    // shown or searched.
    for (const FixtureProfile &profile : std::as_const(m_profiles))
        m_entries.append(catalogEntryOf(profile));
    std::sort(m_entries.begin(), m_entries.end(), catalogEntryLess);
    m_loaded = true;
    return true;
}

// The pointer refers into m_profiles, so it must not outlive the library.
const FixtureProfile *FixtureLibrary::profile(const QString &profileId) const
{
    const auto found = m_profiles.constFind(profileId);
    return found == m_profiles.constEnd() ? nullptr : &found.value();
}

QList<CatalogEntry> FixtureLibrary::search(const QString &query, std::int32_t limit) const
{
    const qsizetype most = std::max<std::int32_t>(limit, 0);
    const QStringList words = query.simplified().toCaseFolded().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QList<CatalogEntry> found;
    // A blank query lists the entries with a "generic." id first, then the others in catalogue
    // order while there is room under the limit.
    if (words.isEmpty()) {
        for (const CatalogEntry &entry : m_entries)
            if (entry.profileId.startsWith(QStringLiteral("generic.")))
                found.append(entry);
        for (const CatalogEntry &entry : m_entries) {
            if (found.size() >= most)
                break;
            if (!entry.profileId.startsWith(QStringLiteral("generic.")))
                found.append(entry);
        }
        return found;
    }

    struct Scored {
        int score;
        qsizetype index;
    };
    QList<Scored> matches;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const CatalogEntry &entry = m_entries.at(i);
        const QString maker = entry.manufacturer.toCaseFolded();
        const QString name = entry.name.toCaseFolded();
        const QString haystack = maker + QLatin1Char(' ') + name;
        int score = 0;
        bool all = true;
        // Every word must occur somewhere in the maker or name, in any order. A word that begins
        // either text scores 3, otherwise 1: for maker "Acme" and name "Spot 300", the query "acme
        // 300" scores 3 + 1 = 4.
        for (const QString &word : words) {
            if (!haystack.contains(word)) {
                all = false;
                break;
            }
            score += maker.startsWith(word) || name.startsWith(word) ? 3 : 1;
        }
        if (all)
            matches.append({score, i});
    }
    // The stable sort keeps catalogue order, maker then name, among equal scores. The limit is
    // applied after it, so the best matches survive the cut and not merely the earliest.
    std::stable_sort(matches.begin(), matches.end(), [](const Scored &a, const Scored &b) { return a.score > b.score; });
    for (qsizetype i = 0; i < matches.size() && i < most; ++i)
        found.append(m_entries.at(matches.at(i).index));
    return found;
}

// Reduces the given profile to the same short entry the catalogue uses and scores the others
// against it, so the profile need not be in the library itself.
QList<CatalogEntry> FixtureLibrary::alternativesFor(const FixtureProfile &profile, std::int32_t count) const
{
    const qsizetype most = std::max<std::int32_t>(count, 0);
    const CatalogEntry wanted = catalogEntryOf(profile);
    struct Scored {
        int score;
        qsizetype index;
    };
    QList<Scored> candidates;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const CatalogEntry &entry = m_entries.at(i);
        if (entry.profileId == wanted.profileId)
            continue;
        int score = 0;
        if (!wanted.manufacturer.isEmpty() && entry.manufacturer.compare(wanted.manufacturer, Qt::CaseInsensitive) == 0)
            score += 4;
        if (entry.panTilt == wanted.panTilt)
            score += 2;
        if (entry.colour == wanted.colour)
            score += 1;
        // An equal channel count is worth 2, or 3 when the heads agree as well; equal heads alone
        // give 1. With the same maker (4), pan and tilt (2) and colour (1), a full match reaches
        // 10.
        if (entry.channels == wanted.channels)
            score += entry.heads == wanted.heads ? 3 : 2;
        else if (entry.heads == wanted.heads)
            score += 1;
        // Matching pan and tilt plus colour gives 3 and just qualifies; matching colour and heads
        // alone gives 2 and is dropped. The result may therefore hold fewer than count entries, or
        // none.
        if (score >= 3)
            candidates.append({score, i});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Scored &a, const Scored &b) { return a.score > b.score; });
    QList<CatalogEntry> found;
    for (qsizetype i = 0; i < candidates.size() && i < most; ++i)
        found.append(m_entries.at(candidates.at(i).index));
    return found;
}

} // namespace km
