#pragma once
// The venue book: the machine's rooms, each with its stage size, its word about single lights
// of the show (swap, move, leave out, place and calibrate) and extra lights that copy a light
// of the show; one room is tonight's. Nothing here is ever written into a show: tonight's
// venue is laid over a copy of the show each time it loads or the venue changes.
//
// This file owns the records, the "venues.json" format and its reading and atomic writing.
// Plain values and plain functions, used from the main thread only, without locks.
//
// Lists are std::vector on purpose: noteFor hands out a reference, and an implicitly shared
// list would let a write through it reach a copy of the venue made afterwards.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <utility>
#include <vector>

namespace km {

// The largest venues.json read; a bigger file is refused rather than read into memory.
inline constexpr qint64 kVenueBookMaxBytes = 4 * 1024 * 1024;

// Tonight's word about one light of the show.
struct VenueFixtureNote {
    QString rigId;
    QString fixtureId;
    QString profileId;      // non-empty: swap the light for this model
    std::int32_t universe = 0; // 1 or more replaces the show's; 0 or less keeps it
    std::int32_t address = 0;  // as universe
    bool absent = false;
    bool hasPose = false;
    // The pose, where the light really hangs in this room.
    double x = 0.5; // fraction of the stage width, left to right
    double y = 0;   // fraction of the stage depth, front to back
    double heightM = 0;
    bool hasHeight = false;
    bool hung = false;
    double facingDeg = 0;
    bool panReverse = false;
    bool tiltReverse = false;
    double panTrimDeg = 0;
    double tiltTrimDeg = 0;
    QList<std::pair<double, double>> focusCalibration; // (distance in metres, focus 0..1)
    QString calibrated; // empty: never calibrated here

    // A note that changes nothing is kept in memory but never written, counted or applied.
    bool changesSomething() const;
};

// A light the show does not have, copied from one it does ("clones" in the file).
struct ExtraLight {
    QString rigId;
    QString of;        // fixture id of the light it copies and follows
    QString fixtureId; // its own
    QString label;     // empty: "<copied light's label> (extra)"
    QString profileId; // non-empty: the copy plays this model
    std::int32_t universe = 1;
    std::int32_t address = 1;
    double x = 0.5;
    double y = 0;
    bool hasPosition = false; // x and y replace the copied light's place
};

struct Venue {
    QString venueId;
    QString name;
    double stageWidthM = 0; // 0: not set
    double stageDepthM = 0;
    std::vector<VenueFixtureNote> notes;
    std::vector<ExtraLight> extraLights;

    // The first note for both ids; null when there is none.
    VenueFixtureNote *findNote(const QString &rigId, const QString &fixtureId);
    const VenueFixtureNote *findNote(const QString &rigId, const QString &fixtureId) const;
    // The existing note, else a new one that changes nothing, appended. The reference stays
    // valid until this venue's notes change.
    VenueFixtureNote &noteFor(const QString &rigId, const QString &fixtureId);
    // Removes the notes that change nothing, keeping the order of the rest.
    void dropEmptyNotes();
    // Notes that change something plus extra lights.
    int differenceCount() const;
    // "<followed>-<n>" for the first n from 2 that no extra light of this venue on rigId has.
    QString uniqueExtraLightId(const QString &rigId, const QString &followedFixtureId) const;
};

struct VenueBook {
    std::vector<Venue> venues; // file order; a created "default" venue goes first
    QString tonight;           // venueId of tonight's venue

    // The indented document text.
    QByteArray toJson() const;
    // The first venue with this id; null for an empty id or none.
    Venue *findVenue(const QString &venueId);
    const Venue *findVenue(const QString &venueId) const;
    // Puts a "default" venue first when there is none, and points an empty or dangling
    // tonight at "default".
    void ensureDefault();
    // Appends a venue with id "venue-<8 hex digits>" and the trimmed name (or "New venue").
    // The reference stays valid until the venues change.
    Venue &newVenue(const QString &name);
    // "default" is emptied, not removed; any other id is removed (every match) and tonight,
    // if it named it, falls back to "default". False when nothing was found.
    bool removeVenue(const QString &venueId);
};

// appConfigFolder()/venues.json, or the bare "venues.json" where the platform has no such
// folder.
QString venuesPath();

// Reads the book at path (empty: venuesPath()). Never fails: a missing file gives the
// "default" venue silently; an unreadable one (also a FIFO, a folder or one over
// kVenueBookMaxBytes) appends "could not read '<path>': <reason>" and gives the "default"
// venue; a document that does not parse appends "venues.json did not parse: <reason>" and
// gives an empty book without a "default" venue. A file that did not parse is first copied,
// byte for byte and atomically, to "<path>.broken" (replacing an older one), and a second
// warning names that copy, so the next save cannot lose what the person wrote. Warnings,
// when given, are appended to, one sentence each, for the caller to print.
VenueBook loadVenueBook(const QString &path = QString(), QStringList *warnings = nullptr);

// Reads a document (UTF-8 JSON text); the rules and warnings of loadVenueBook after the file
// was read.
VenueBook parseVenueBook(const QByteArray &bytes, QStringList *warnings = nullptr);

// Writes book.toJson() atomically to path (empty: venuesPath()), creating missing folders.
// False, with "could not write '<path>': <reason>" in *error when given, leaves the old file
// as it was and no temporary file behind.
bool saveVenueBook(const VenueBook &book, QString *error = nullptr, const QString &path = QString());

} // namespace km
