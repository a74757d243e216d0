/*
 * Turns a profiles file into a BandProfiles record and answers the lookups made on it.
 * readBandProfiles settles on a path, reads the bytes under a size limit, parses the JSON and
 * hands the root to parseBandProfiles, which builds the bands one entry at a time and drops the
 * ones it cannot use. The record then stands alone: pickBand may replace the active id taken from
 * the file, and the lookups work from bands, machineCameras and path. Relative splash and overlay
 * files stay as written in the record and are resolved against path when asked for.
 */
#include "bandprofiles.h"

#include "boundedfile.h"
#include "configfolder.h"
#include "json.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace km {

namespace {

const QString kFileName = QStringLiteral("bands.json");

QString bandOwner(const QString &id) { return QStringLiteral("band \"%1\"").arg(id); }

// A band's file, made absolute against the folder that holds the profiles file.
QString absoluteBandPath(const QString &profilesPath, const QString &file)
{
    if (file.isEmpty())
        return QString();
    // With profiles at "/cfg/bands.json", "art/../logo.png" becomes "/cfg/logo.png", while an
    // absolute file is only cleaned. With no profiles path there is no folder to join, so a
    // relative file stays relative.
    const QString folder = profilesPath.isEmpty() ? QString() : QFileInfo(profilesPath).absolutePath();
    if (QDir::isRelativePath(file) && !folder.isEmpty())
        return QDir::cleanPath(folder + QLatin1Char('/') + file);
    return QDir::cleanPath(file);
}

// The empty return doubles as "no such name". That holds because parseCameraBlock never stores a
// pair with an empty device; a new source of pairs must keep to the same rule.
QString firstDevice(const QList<CameraName> &pairs, const QString &name)
{
    for (const CameraName &pair : pairs)
        if (pair.name.compare(name, Qt::CaseInsensitive) == 0)
            return pair.device;
    return QString();
}

// Where to look when --band-config is not given and the per-user file is not there: beside
// the program, then beside the show.
QString searchedPath(const QString &showPath)
{
    QStringList folders;
    // applicationDirPath needs a live application object, so without one this folder is left out
    // of the search.
    if (QCoreApplication::instance())
        folders << QCoreApplication::applicationDirPath();
    const QString show = showPath.trimmed();
    if (!show.isEmpty())
        folders << QFileInfo(show).absolutePath();
    for (const QString &folder : std::as_const(folders)) {
        if (folder.isEmpty())
            continue;
        const QString candidate = QDir(folder).filePath(kFileName);
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return QString();
}

} // namespace

QString bandProfilesPath()
{
    const QString folder = appConfigFolder();
    if (folder.isEmpty())
        return kFileName;
    return QFileInfo(QDir(folder).filePath(kFileName)).absoluteFilePath();
}

QList<CameraName> parseCameraBlock(const JsonValue &value, const QString &owner, QStringList *warnings)
{
    QList<CameraName> names;
    if (!value.isGiven())
        return names;
    if (!value.isObject()) {
        if (warnings)
            warnings->append(
                QStringLiteral("the cameras block for %1 is not a list of name to camera pairs; ignoring it").arg(owner));
        return names;
    }
    // Names that differ only in case are both kept here; firstDevice later settles on the earlier
    // one, so the order of the list matters.
    for (const JsonMember &member : value.members) {
        const QString name = member.key.trimmed();
        if (name.isEmpty())
            continue;
        if (!member.value.isString()) {
            if (warnings)
                warnings->append(QStringLiteral("camera \"%1\" for %2 does not name a camera; ignoring it")
                                     .arg(member.key, owner));
            continue;
        }
        const QString device = member.value.text.trimmed();
        if (device.isEmpty()) {
            if (warnings)
                warnings->append(
                    QStringLiteral("camera \"%1\" for %2 names no device; ignoring it").arg(name, owner));
            continue;
        }
        names.append({name, device});
    }
    return names;
}

BandProfiles parseBandProfiles(const JsonValue &root)
{
    BandProfiles profiles;
    if (!root.isObject()) {
        profiles.warnings << QStringLiteral(
            "the band profiles file does not hold a config object; carrying on without band profiles");
        return profiles;
    }

    for (const JsonValue &entry : root.value(QStringLiteral("bands")).elements) {
        if (!entry.isObject()) {
            profiles.warnings << QStringLiteral("a band profile entry is not an object; skipped");
            continue;
        }
        BandProfile band;
        band.id = entry.value(QStringLiteral("id")).toString();
        if (band.id.isEmpty()) {
            profiles.warnings << QStringLiteral("a band profile has no id; skipped");
            continue;
        }
        // The check runs against the bands accepted so far, which keeps ids unique and lets the
        // earlier entry win. An entry skipped for any reason does not reserve its id.
        if (profiles.find(band.id)) {
            profiles.warnings << QStringLiteral("two band profiles share the id \"%1\"; the first one wins").arg(band.id);
            continue;
        }
        band.name = entry.value(QStringLiteral("name")).toString(band.id);
        band.splash = entry.value(QStringLiteral("splash")).toString();
        const QString owner = bandOwner(band.id);
        band.overlay = BandOverlay::parse(entry.value(QStringLiteral("overlay")), owner, &profiles.warnings);
        band.cameras = parseCameraBlock(entry.value(QStringLiteral("cameras")), owner, &profiles.warnings);
        profiles.bands.append(band);
    }

    profiles.machineCameras =
        parseCameraBlock(root.value(QStringLiteral("cameras")), QStringLiteral("this machine"), &profiles.warnings);

    // Zero is a valid fade. A negative number or a value of another type warns and leaves the
    // record's default of 400, and a member that is absent leaves it without a warning.
    const JsonValue &fade = root.value(QStringLiteral("fade_ms"));
    if (fade.isNumber() && fade.number >= 0)
        profiles.fadeMs = fade.number;
    else if (!fade.isUndefined())
        profiles.warnings << QStringLiteral(
            "fade_ms in the band profiles file is not a length in milliseconds; using the usual fade");

    // Checked only after all bands are in, because find looks through the finished list. An id
    // without a band leaves activeId empty, so a non-empty activeId set here has a matching band.
    const QString active = root.value(QStringLiteral("active")).toString();
    if (!active.isEmpty()) {
        if (profiles.find(active))
            profiles.activeId = active;
        else
            profiles.warnings << QStringLiteral(
                "the band profiles file makes \"%1\" active, but no band has that id; carrying on without one")
                                     .arg(active);
    }
    return profiles;
}

BandProfiles readBandProfiles(const QString &givenPath, const QString &showPath)
{
    QString path = givenPath.isEmpty() ? bandProfilesPath() : givenPath;
    // The search applies only when no path was given: a mistyped --band-config is not quietly
    // replaced by another file. When the search finds nothing, path stays the per-user one, so the
    // record still says where the file was expected.
    if (givenPath.isEmpty() && !QFileInfo::exists(path)) {
        const QString found = searchedPath(showPath);
        if (!found.isEmpty())
            path = found;
    }

    BandProfiles profiles;
    profiles.path = path;
    if (!QFileInfo::exists(path))
        return profiles; // the usual case on a machine without profiles

    // Read through the bounded reader: a FIFO or a device under that name would otherwise
    // hold start-up forever, and a runaway file is refused before it is read.
    QByteArray bytes;
    QString reason;
    if (!readBoundedFile(path, kBandProfilesMaxBytes, &bytes, nullptr, &reason)) {
        profiles.warnings << QStringLiteral("cannot read the band profiles file (%1): %2").arg(path, reason);
        return profiles;
    }
    // Set before the JSON is parsed, so a file with broken JSON still counts as found while a
    // missing or unreadable one does not.
    profiles.found = true;

    QString error;
    const JsonValue root = parseJson(bytes, &error);
    if (!error.isEmpty()) {
        profiles.warnings << QStringLiteral(
            "the band profiles file (%1) is not valid JSON: %2; carrying on without band profiles")
                                 .arg(path, error);
        return profiles;
    }

    // parseBandProfiles returns a fresh record that knows nothing of the file, so found and path
    // must be carried over; without path, relative splash and overlay files would not resolve.
    BandProfiles parsed = parseBandProfiles(root);
    parsed.found = true;
    parsed.path = path;
    parsed.warnings = profiles.warnings + parsed.warnings;
    return parsed;
}

bool BandProfiles::pickBand(const QString &id)
{
    // An empty id counts as success and keeps the band the file made active. An unknown id clears
    // that band too, rather than falling back to it.
    if (id.isEmpty())
        return true;
    if (find(id)) {
        activeId = id;
        return true;
    }
    warnings << QStringLiteral("no band profile with id \"%1\"; carrying on without one").arg(id);
    activeId.clear();
    return false;
}

const BandProfile *BandProfiles::active() const { return find(activeId); }

// The result points into bands, so it stays good only while that list is neither changed nor
// destroyed.
const BandProfile *BandProfiles::find(const QString &id) const
{
    if (id.isEmpty())
        return nullptr;
    for (const BandProfile &band : bands)
        if (band.id == id)
            return &band;
    return nullptr;
}

QString BandProfiles::splashFor(const BandProfile &band) const { return absoluteBandPath(path, band.splash); }

BandOverlay BandProfiles::overlayFor(const BandProfile &band) const
{
    // Works on a copy, so the band keeps its file as written and asking twice gives the same
    // answer.
    BandOverlay overlay = band.overlay;
    overlay.file = absoluteBandPath(path, overlay.file);
    return overlay;
}

QList<CameraName> BandProfiles::cameras(const BandProfile *band) const
{
    QList<CameraName> names;
    if (band)
        names = band->cameras;
    // Tested against the growing list, so a name repeated among the machine's cameras is added
    // once. If the band has "Drums" and the machine has "drums" and "keys", the result is the
    // band's "Drums", then "keys".
    for (const CameraName &pair : machineCameras)
        if (firstDevice(names, pair.name).isEmpty())
            names.append(pair);
    return names;
}

QString BandProfiles::cameraDevice(const BandProfile &band, const QString &name) const
{
    const QString wanted = name.trimmed();
    if (wanted.isEmpty())
        return QString();
    // The band's own pair hides the machine's pair of the same name; the machine list is consulted
    // only when the band has no match.
    const QString device = firstDevice(band.cameras, wanted);
    return device.isEmpty() ? firstDevice(machineCameras, wanted) : device;
}

QString BandProfiles::cameraDeviceForMachine(const QString &name) const
{
    const QString wanted = name.trimmed();
    return wanted.isEmpty() ? QString() : firstDevice(machineCameras, wanted);
}

} // namespace km
