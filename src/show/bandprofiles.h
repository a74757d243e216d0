#pragma once
// Band profiles: one machine often plays for several bands, and "bands.json" gives each its
// own splash between songs, its own overlay over the wall and its own names for the
// machine's cameras (so a show's "drums" camera is whichever device tonight's band says).
// The file is read once at start-up; nothing in it is fatal: every problem is a warning in
// plain words and the player carries on with what it could use. The program never writes
// the file.
//
// Main thread only, like the rest of start-up; the record is a plain value.

#include "bandoverlay.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace km {

class JsonValue;

// The most a band profiles file may hold; a few kilobytes is usual.
inline constexpr qint64 kBandProfilesMaxBytes = 4 * 1024 * 1024;

struct CameraName {
    QString name;   // the role or name a show or band uses, trimmed
    QString device; // the text that picks a camera on this machine, trimmed, never empty
};

struct BandProfile {
    QString id;
    QString name;
    QString splash; // as written; see BandProfiles::splashFor
    BandOverlay overlay;
    QList<CameraName> cameras;
};

struct BandProfiles {
    bool found = false; // a file was read (even when its content was unusable)
    QString path;       // the file read, or the one looked for
    QString activeId;   // tonight's band; empty: none
    QList<BandProfile> bands; // file order, ids unique
    double fadeMs = 400;
    QList<CameraName> machineCameras; // the top-level "cameras"
    QStringList warnings;             // in the order met

    // Makes the band with exactly this id tonight's band. An empty id changes nothing; an
    // unknown one warns and leaves no band playing.
    bool pickBand(const QString &id);
    const BandProfile *active() const;
    // Exact id; an empty id finds nothing.
    const BandProfile *find(const QString &id) const;

    // The band's splash, and a copy of its overlay with the file, made absolute against the
    // folder of the profiles file and cleaned; empty stays empty.
    QString splashFor(const BandProfile &band) const;
    BandOverlay overlayFor(const BandProfile &band) const;

    // Tonight's camera names: the band's own, then the machine's that the band does not name
    // (names compared without regard to case); the machine's alone for a null band.
    QList<CameraName> cameras(const BandProfile *band) const;
    // The device for a camera name (case-insensitive, first wins), or empty.
    QString cameraDevice(const BandProfile &band, const QString &name) const;
    QString cameraDeviceForMachine(const QString &name) const;
};

// "bands.json" in the per-user configuration folder, or just "bands.json" when there is none.
QString bandProfilesPath();

// Finds, reads and parses the profiles. givenPath is --band-config as typed (empty: look in
// the per-user folder, then beside the program, then beside the show at showPath).
BandProfiles readBandProfiles(const QString &givenPath, const QString &showPath);

// The parse alone: no path, found false.
BandProfiles parseBandProfiles(const JsonValue &root);

// A "cameras" block of name-to-device pairs; owner names the block in warnings.
QList<CameraName> parseCameraBlock(const JsonValue &value, const QString &owner, QStringList *warnings);

} // namespace km
