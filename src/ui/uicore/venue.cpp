/*
 * Turns venues.json into a VenueBook and back, and finds and edits the venues in it. Loading
 * parses the bytes into a JSON tree and hands each part to a read helper, which skips or defaults
 * what it cannot use instead of failing the whole book; ensureDefault then makes tonight name a
 * venue that exists. Saving runs the mirrored object helpers, which leave out optional values that
 * the readers restore as defaults, so a new field has to be added on both sides. The search
 * methods return pointers into the vectors, which adding or removing entries can invalidate.
 */
#include "venue.h"

#include "platform/durablefile.h"
#include "show/boundedfile.h"
#include "show/configfolder.h"
#include "show/json.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QUuid>

#include <algorithm>

namespace km {

namespace {

// ensureDefault creates this id and removeVenue falls back to it. It is stored in saved books, so
// with another text here the default venue of an existing file would become an ordinary one.
const QString kDefaultId = QStringLiteral("default");

double clampUnit(double value) { return std::clamp(value, 0.0, 1.0); }

// Both ends are included, and a NaN fails the comparisons too.
bool stageInRange(double metres) { return metres >= 1.0 && metres <= 60.0; }

void warn(QStringList *warnings, const QString &text)
{
    if (warnings)
        warnings->append(text);
}

void readStage(const JsonValue &stage, Venue &venue)
{
    if (!stage.isObject())
        return;
    const double width = stage.value(QStringLiteral("width_m")).toDouble(0);
    const double depth = stage.value(QStringLiteral("depth_m")).toDouble(0);
    // The size is taken as a pair or not at all: 12 by 0.5 leaves both sides at 0, and the show
    // then keeps its own stage size.
    if (stageInRange(width) && stageInRange(depth)) {
        venue.stageWidthM = width;
        venue.stageDepthM = depth;
    }
}

void readFocusCalibration(const JsonValue &list, VenueFixtureNote &note)
{
    if (!list.isArray())
        return;
    for (const JsonValue &pair : list.elements) {
        if (!pair.isArray() || pair.elements.size() != 2)
            continue;
        // The fallbacks 0 and -1 lie outside the accepted ranges, so an element that falls back to
        // one of them drops its pair. [4, 0.35] is kept, while [0, 0.35] and [4, 1.2] are not.
        const double distance = pair.elements.at(0).toDouble(0);
        const double focus = pair.elements.at(1).toDouble(-1);
        if (distance > 0 && focus >= 0 && focus <= 1)
            note.focusCalibration.append({distance, focus});
    }
}

void readPose(const JsonValue &pose, VenueFixtureNote &note)
{
    if (!pose.isObject())
        return;
    // Any object makes a pose, even an empty one: it puts the light at the middle of the width and
    // the front of the stage, and the note then counts as a change.
    note.hasPose = true;
    // A fraction outside the stage is pulled to the nearest edge, so 1.4 becomes 1.
    note.x = clampUnit(pose.value(QStringLiteral("x")).toDouble(0.5));
    note.y = clampUnit(pose.value(QStringLiteral("y")).toDouble(0));
    const JsonValue &height = pose.value(QStringLiteral("height_m"));
    // A height outside 0 to 30 metres is ignored, not clamped. The flag is needed because 0 is a
    // valid height and cannot also mean that none was given.
    if (height.isNumber() && height.number >= 0 && height.number <= 30) {
        note.heightM = height.number;
        note.hasHeight = true;
    }
    note.hung = pose.value(QStringLiteral("hung")).toBool(false);
    note.facingDeg = pose.value(QStringLiteral("facing_deg")).toDouble(0);
    note.panReverse = pose.value(QStringLiteral("pan_reverse")).toBool(false);
    note.tiltReverse = pose.value(QStringLiteral("tilt_reverse")).toBool(false);
    note.panTrimDeg = pose.value(QStringLiteral("pan_trim_deg")).toDouble(0);
    note.tiltTrimDeg = pose.value(QStringLiteral("tilt_trim_deg")).toDouble(0);
    note.calibrated = pose.value(QStringLiteral("calibrated")).toString();
    readFocusCalibration(pose.value(QStringLiteral("focus_calibration")), note);
}

void readNotes(const JsonValue &list, Venue &venue)
{
    if (!list.isArray())
        return;
    for (const JsonValue &entry : list.elements) {
        if (!entry.isObject())
            continue;
        VenueFixtureNote note;
        note.rigId = entry.value(QStringLiteral("rig_id")).toString();
        note.fixtureId = entry.value(QStringLiteral("fixture_id")).toString();
        // Both ids are needed to match the note to a light, so a note lacking one of them is
        // skipped, here without a warning.
        if (note.rigId.isEmpty() || note.fixtureId.isEmpty())
            continue;
        note.profileId = entry.value(QStringLiteral("profile_id")).toString();
        // A missing number becomes 0, which keeps the show's value; noteObject likewise writes
        // only values of 1 or more.
        note.universe = entry.value(QStringLiteral("universe")).toInt(0);
        note.address = entry.value(QStringLiteral("address")).toInt(0);
        note.absent = entry.value(QStringLiteral("absent")).toBool(false);
        readPose(entry.value(QStringLiteral("pose")), note);
        venue.notes.push_back(std::move(note));
    }
}

void readExtraLights(const JsonValue &list, Venue &venue)
{
    if (!list.isArray())
        return;
    for (const JsonValue &entry : list.elements) {
        if (!entry.isObject())
            continue;
        ExtraLight light;
        light.rigId = entry.value(QStringLiteral("rig_id")).toString();
        light.of = entry.value(QStringLiteral("of")).toString();
        light.fixtureId = entry.value(QStringLiteral("fixture_id")).toString();
        if (light.rigId.isEmpty() || light.of.isEmpty() || light.fixtureId.isEmpty())
            continue;
        light.label = entry.value(QStringLiteral("label")).toString();
        light.profileId = entry.value(QStringLiteral("profile_id")).toString();
        // addExtraLight takes both numbers over without a test, so they are raised to at least 1
        // here. Unlike in a note, 0 does not stand for the show's own value.
        light.universe = std::max(1, entry.value(QStringLiteral("universe")).toInt(1));
        light.address = std::max(1, entry.value(QStringLiteral("address")).toInt(1));
        const JsonValue &x = entry.value(QStringLiteral("x"));
        const JsonValue &y = entry.value(QStringLiteral("y"));
        // A position needs both numbers. With x alone, hasPosition stays false and the extra light
        // keeps the place of the light it copies.
        if (x.isNumber() && y.isNumber()) {
            light.x = clampUnit(x.number);
            light.y = clampUnit(y.number);
            light.hasPosition = true;
        }
        venue.extraLights.push_back(std::move(light));
    }
}

// The book, and whether the document was a JSON object at all.
VenueBook parseBook(const QByteArray &bytes, QStringList *warnings, bool *parsed)
{
    VenueBook book;
    QString error;
    const JsonValue root = parseJson(bytes, &error);
    *parsed = root.isObject();
    if (!*parsed) {
        warn(warnings, QStringLiteral("venues.json did not parse: %1").arg(error));
        return book;
    }
    book.tonight = root.value(QStringLiteral("tonight")).toString();
    const JsonValue &venues = root.value(QStringLiteral("venues"));
    if (venues.isArray()) {
        for (const JsonValue &entry : venues.elements) {
            if (!entry.isObject())
                continue;
            Venue venue;
            venue.venueId = entry.value(QStringLiteral("venue_id")).toString();
            if (venue.venueId.isEmpty()) {
                warn(warnings, QStringLiteral("a venue with no id was skipped"));
                continue;
            }
            venue.name = entry.value(QStringLiteral("name")).toString();
            readStage(entry.value(QStringLiteral("stage")), venue);
            readNotes(entry.value(QStringLiteral("fixtures")), venue);
            readExtraLights(entry.value(QStringLiteral("clones")), venue);
            book.venues.push_back(std::move(venue));
        }
    }
    // Tested before ensureDefault, which would repair a dangling id without a word. Clearing the
    // id lets ensureDefault choose the default venue.
    if (!book.tonight.isEmpty() && !book.findVenue(book.tonight)) {
        warn(warnings, QStringLiteral("tonight names a venue that is not in the book; playing the show as written"));
        book.tonight.clear();
    }
    book.ensureDefault();
    return book;
}

// A book that did not parse would be replaced by the next save: keep its bytes beside it.
void keepBrokenCopy(const QString &path, const QByteArray &bytes, QStringList *warnings)
{
    const QString aside = brokenPathFor(path);
    QString why;
    // Writes the bytes that failed to parse, not a second read of the file, so the copy holds
    // exactly what the parser was given.
    if (copyAsideAsBroken(path, bytes, &why)) {
        warn(warnings,
             QStringLiteral("the venue book that did not parse was kept as '%1': mend it there and put it back as "
                            "'%2' to use its venues again")
                 .arg(aside, path));
        return;
    }
    warn(warnings,
         QStringLiteral("the venue book that did not parse could not be kept as '%1': %2; copy '%3' aside before "
                        "changing a venue, or the next save replaces it")
             .arg(aside, why, path));
}

// Apart from x and y, a value is written only when it differs from what readPose falls back to, so
// what is left out comes back the same. A facing of 0 is omitted, but a height of 0 is written
// when hasHeight is set.
QJsonObject poseObject(const VenueFixtureNote &note)
{
    QJsonObject pose;
    pose.insert(QStringLiteral("x"), note.x);
    pose.insert(QStringLiteral("y"), note.y);
    if (note.hasHeight)
        pose.insert(QStringLiteral("height_m"), note.heightM);
    if (note.hung)
        pose.insert(QStringLiteral("hung"), true);
    if (note.facingDeg != 0)
        pose.insert(QStringLiteral("facing_deg"), note.facingDeg);
    if (note.panReverse)
        pose.insert(QStringLiteral("pan_reverse"), true);
    if (note.tiltReverse)
        pose.insert(QStringLiteral("tilt_reverse"), true);
    if (note.panTrimDeg != 0)
        pose.insert(QStringLiteral("pan_trim_deg"), note.panTrimDeg);
    if (note.tiltTrimDeg != 0)
        pose.insert(QStringLiteral("tilt_trim_deg"), note.tiltTrimDeg);
    if (!note.calibrated.isEmpty())
        pose.insert(QStringLiteral("calibrated"), note.calibrated);
    if (!note.focusCalibration.isEmpty()) {
        QJsonArray pairs;
        // Distance goes first and focus second, the order in which readFocusCalibration takes
        // them.
        for (const auto &[distance, focus] : note.focusCalibration)
            pairs.append(QJsonArray {distance, focus});
        pose.insert(QStringLiteral("focus_calibration"), pairs);
    }
    return pose;
}

QJsonObject noteObject(const VenueFixtureNote &note)
{
    QJsonObject object;
    object.insert(QStringLiteral("rig_id"), note.rigId);
    object.insert(QStringLiteral("fixture_id"), note.fixtureId);
    if (!note.profileId.isEmpty())
        object.insert(QStringLiteral("profile_id"), note.profileId);
    if (note.universe >= 1)
        object.insert(QStringLiteral("universe"), note.universe);
    if (note.address >= 1)
        object.insert(QStringLiteral("address"), note.address);
    if (note.absent)
        object.insert(QStringLiteral("absent"), true);
    // The flag decides, not the values: a pose made only of defaults still moves the light and has
    // to be kept.
    if (note.hasPose)
        object.insert(QStringLiteral("pose"), poseObject(note));
    return object;
}

QJsonObject extraLightObject(const ExtraLight &light)
{
    QJsonObject object;
    object.insert(QStringLiteral("rig_id"), light.rigId);
    object.insert(QStringLiteral("of"), light.of);
    object.insert(QStringLiteral("fixture_id"), light.fixtureId);
    if (!light.label.isEmpty())
        object.insert(QStringLiteral("label"), light.label);
    if (!light.profileId.isEmpty())
        object.insert(QStringLiteral("profile_id"), light.profileId);
    object.insert(QStringLiteral("universe"), light.universe);
    object.insert(QStringLiteral("address"), light.address);
    if (light.hasPosition) {
        object.insert(QStringLiteral("x"), light.x);
        object.insert(QStringLiteral("y"), light.y);
    }
    return object;
}

QJsonObject venueObject(const Venue &venue)
{
    QJsonObject object;
    object.insert(QStringLiteral("venue_id"), venue.venueId);
    object.insert(QStringLiteral("name"), venue.name);
    // Both sides must be set, because readStage rejects a stage with one side missing.
    if (venue.stageWidthM > 0 && venue.stageDepthM > 0)
        object.insert(QStringLiteral("stage"),
                      QJsonObject {{QStringLiteral("width_m"), venue.stageWidthM},
                                   {QStringLiteral("depth_m"), venue.stageDepthM}});
    QJsonArray notes;
    for (const VenueFixtureNote &note : venue.notes) {
        // Filters out the blank notes that noteFor can leave behind, so saving does not depend on
        // an earlier dropEmptyNotes.
        if (note.changesSomething())
            notes.append(noteObject(note));
    }
    object.insert(QStringLiteral("fixtures"), notes);
    QJsonArray extras;
    for (const ExtraLight &light : venue.extraLights)
        extras.append(extraLightObject(light));
    object.insert(QStringLiteral("clones"), extras);
    return object;
}

QString resolved(const QString &path) { return path.isEmpty() ? venuesPath() : path; }

} // namespace

// Pose values count only through hasPose, so a height or focus list without it changes nothing.
// Saving, counting, tidying and applying all rely on this test; a new kind of change must be added
// here or it would be lost on save.
bool VenueFixtureNote::changesSomething() const
{
    return !profileId.isEmpty() || universe >= 1 || address >= 1 || absent || hasPose;
}

VenueFixtureNote *Venue::findNote(const QString &rigId, const QString &fixtureId)
{
    for (VenueFixtureNote &note : notes) {
        if (note.rigId == rigId && note.fixtureId == fixtureId)
            return &note;
    }
    return nullptr;
}

const VenueFixtureNote *Venue::findNote(const QString &rigId, const QString &fixtureId) const
{
    // Shares the search with the other overload. The cast drops const only for a call that
    // modifies nothing, and the result is const again.
    return const_cast<Venue *>(this)->findNote(rigId, fixtureId);
}

VenueFixtureNote &Venue::noteFor(const QString &rigId, const QString &fixtureId)
{
    if (VenueFixtureNote *found = findNote(rigId, fixtureId))
        return *found;
    // The note stays blank until the caller sets something beyond the ids. Growing the vector may
    // move notes handed out earlier, so finish with one reference before asking for another.
    VenueFixtureNote &note = notes.emplace_back();
    note.rigId = rigId;
    note.fixtureId = fixtureId;
    return note;
}

void Venue::dropEmptyNotes()
{
    std::erase_if(notes, [](const VenueFixtureNote &note) { return !note.changesSomething(); });
}

int Venue::differenceCount() const
{
    // Blank notes are passed over: three notes, one of them blank, and two extra lights give 4.
    const auto changing = std::count_if(notes.begin(), notes.end(),
                                        [](const VenueFixtureNote &note) { return note.changesSomething(); });
    return int(changing + qsizetype(extraLights.size()));
}

QString Venue::uniqueExtraLightId(const QString &rigId, const QString &followedFixtureId) const
{
    // One id more than there are extra lights is always free, so the walk ends.
    for (qsizetype n = 2;; ++n) {
        // With "spot-2" and "spot-4" taken on this rig, "spot" gets "spot-3", so a gap is filled
        // before the numbers go on. The same id on another rig does not count as taken.
        const QString candidate = QStringLiteral("%1-%2").arg(followedFixtureId).arg(n);
        const bool taken = std::any_of(extraLights.begin(), extraLights.end(), [&](const ExtraLight &light) {
            return light.rigId == rigId && light.fixtureId == candidate;
        });
        if (!taken)
            return candidate;
    }
}

QByteArray VenueBook::toJson() const
{
    QJsonArray list;
    // The array keeps the venues in vector order. QJsonObject sorts its keys, so the order of the
    // insert calls has no effect on the text.
    for (const Venue &venue : venues)
        list.append(venueObject(venue));
    QJsonObject root;
    root.insert(QStringLiteral("format"), QStringLiteral("kelmarra.venues"));
    root.insert(QStringLiteral("version"), 1);
    root.insert(QStringLiteral("tonight"), tonight);
    root.insert(QStringLiteral("venues"), list);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

Venue *VenueBook::findVenue(const QString &venueId)
{
    if (venueId.isEmpty())
        return nullptr;
    for (Venue &venue : venues) {
        if (venue.venueId == venueId)
            return &venue;
    }
    return nullptr;
}

const Venue *VenueBook::findVenue(const QString &venueId) const
{
    return const_cast<VenueBook *>(this)->findVenue(venueId);
}

void VenueBook::ensureDefault()
{
    // Done before tonight is looked at, so that the id assigned below names a venue that exists.
    // Inserting at the front shifts the others, so pointers and references to venues taken earlier
    // do not survive it.
    if (!findVenue(kDefaultId)) {
        Venue venue;
        venue.venueId = kDefaultId;
        venue.name = QStringLiteral("Default");
        venues.insert(venues.begin(), std::move(venue));
    }
    if (tonight.isEmpty() || !findVenue(tonight))
        tonight = kDefaultId;
}

Venue &VenueBook::newVenue(const QString &name)
{
    Venue &venue = venues.emplace_back();
    // Without braces the text starts with the UUID's first group of eight hex digits; otherwise
    // left(8) would include the opening brace. The new venue does not become tonight's by being
    // created.
    venue.venueId = QStringLiteral("venue-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    venue.name = name.trimmed();
    if (venue.name.isEmpty())
        venue.name = QStringLiteral("New venue");
    return venue;
}

bool VenueBook::removeVenue(const QString &venueId)
{
    // The default venue keeps its id and name and loses only its notes, extra lights and stage
    // size, so tonight still has something to fall back to. Emptying one that is already empty
    // also returns true.
    if (venueId == kDefaultId) {
        Venue *venue = findVenue(kDefaultId);
        if (!venue)
            return false;
        venue->notes.clear();
        venue->extraLights.clear();
        venue->stageWidthM = 0;
        venue->stageDepthM = 0;
        return true;
    }
    if (std::erase_if(venues, [&](const Venue &venue) { return venue.venueId == venueId; }) == 0)
        return false;
    if (tonight == venueId)
        tonight = kDefaultId;
    return true;
}

QString venuesPath()
{
    const QString folder = appConfigFolder();
    const QString name = QStringLiteral("venues.json");
    // The bare name is a relative path, so it then depends on the working directory.
    return folder.isEmpty() ? name : QDir(folder).filePath(name);
}

VenueBook parseVenueBook(const QByteArray &bytes, QStringList *warnings)
{
    bool parsed = false;
    return parseBook(bytes, warnings, &parsed);
}

VenueBook loadVenueBook(const QString &path, QStringList *warnings)
{
    const QString file = resolved(path);
    VenueBook book;
    if (!QFileInfo::exists(file)) {
        book.ensureDefault();
        return book;
    }
    QByteArray bytes;
    QString reason;
    if (!readBoundedFile(file, kVenueBookMaxBytes, &bytes, nullptr, &reason)) {
        warn(warnings, QStringLiteral("could not read '%1': %2").arg(file, reason));
        book.ensureDefault();
        return book;
    }
    bool parsed = false;
    book = parseBook(bytes, warnings, &parsed);
    // Done during loading, before the caller holds the empty book and could save it over the file.
    if (!parsed)
        keepBrokenCopy(file, bytes, warnings);
    return book;
}

bool saveVenueBook(const VenueBook &book, QString *error, const QString &path)
{
    const QString file = resolved(path);
    // The result is not tested here: if the folder cannot be made, opening the file fails below
    // and supplies the error.
    QDir().mkpath(QFileInfo(file).absolutePath());
    const QByteArray text = book.toJson();
    // Open, write and commit must succeed in this order. A short write returns fewer bytes than
    // the text has, which stops the chain before commit can replace the old book.
    QSaveFile out(file);
    // Without a commit the save-file removes its temporary file and leaves the old one alone.
    // Unbuffered, so a full disk fails the write itself: a failed flush inside commit() would
    // go unreported and leave an empty book in place of the old one.
    if (out.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && out.write(text) == text.size() && out.commit())
        return true;
    if (error)
        *error = QStringLiteral("could not write '%1': %2").arg(file, out.errorString());
    return false;
}

} // namespace km
