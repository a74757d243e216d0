#pragma once
// A venue stage over the small show of venueshow.h, with its book in the test's configuration
// folder, and helpers that read the saved book back.

#include "venueshow.h"

#include "show/fixturelibrary.h"
#include "show/json.h"
#include "ui/uicore/venue.h"
#include "ui/uicore/venuestage.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <memory>

namespace km::test {

// The book in the configuration folder; XDG_CONFIG_HOME must point into the test's folder.
inline QString savedBookPath()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kelmarra"));
    QCoreApplication::setApplicationName(QStringLiteral("kelmarra-player"));
    return km::venuesPath();
}

inline QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Tonight's venue of a saved book, one line per note and extra light:
// "main/par1 profile=spot universe=2 address=7 absent pose(hung,pan_reverse,tilt_reverse,calibrated=hand)"
// and "extra main/par1-2 of=par1 at 1/512"; the first line is "tonight=<id> stage=<w>x<d>" (stage
// empty when the file holds none).
inline QStringList bookSummary(const QByteArray &bytes)
{
    const JsonValue root = parseJson(bytes);
    const QString tonight = root.value(QStringLiteral("tonight")).toString();
    QStringList out;
    for (const JsonValue &venue : root.value(QStringLiteral("venues")).elements) {
        if (venue.value(QStringLiteral("venue_id")).toString() != tonight)
            continue;
        const JsonValue &stage = venue.value(QStringLiteral("stage"));
        out << QStringLiteral("tonight=%1 stage=%2").arg(tonight,
                                                         stage.isObject() ? QStringLiteral("%1x%2")
                                                                                .arg(stage.value(QStringLiteral("width_m")).toDouble())
                                                                                .arg(stage.value(QStringLiteral("depth_m")).toDouble())
                                                                          : QString());
        for (const JsonValue &note : venue.value(QStringLiteral("fixtures")).elements) {
            QString line = note.value(QStringLiteral("rig_id")).toString() + QLatin1Char('/')
                + note.value(QStringLiteral("fixture_id")).toString();
            if (note.contains(QStringLiteral("profile_id")))
                line += QStringLiteral(" profile=") + note.value(QStringLiteral("profile_id")).toString();
            if (note.contains(QStringLiteral("universe")))
                line += QStringLiteral(" universe=%1").arg(note.value(QStringLiteral("universe")).toInt());
            if (note.contains(QStringLiteral("address")))
                line += QStringLiteral(" address=%1").arg(note.value(QStringLiteral("address")).toInt());
            if (note.value(QStringLiteral("absent")).toBool())
                line += QStringLiteral(" absent");
            const JsonValue &pose = note.value(QStringLiteral("pose"));
            if (pose.isObject()) {
                QStringList flags;
                for (const char *flag : {"hung", "pan_reverse", "tilt_reverse"}) {
                    if (pose.value(QLatin1String(flag)).toBool())
                        flags << QLatin1String(flag);
                }
                flags << QStringLiteral("calibrated=") + pose.value(QStringLiteral("calibrated")).toString();
                line += QStringLiteral(" pose(%1)").arg(flags.join(QLatin1Char(',')));
            }
            out << line;
        }
        for (const JsonValue &extra : venue.value(QStringLiteral("clones")).elements) {
            out << QStringLiteral("extra %1/%2 of=%3 at %4/%5")
                       .arg(extra.value(QStringLiteral("rig_id")).toString(),
                            extra.value(QStringLiteral("fixture_id")).toString(),
                            extra.value(QStringLiteral("of")).toString())
                       .arg(extra.value(QStringLiteral("universe")).toInt())
                       .arg(extra.value(QStringLiteral("address")).toInt());
        }
    }
    return out;
}

struct VenueBench {
    Show written = venueShow();
    Show tonight;
    VenueBook book;
    FixtureLibrary library;
    std::unique_ptr<ui::VenueStage> stage;

    // Builds the stage over the book as it stands and saves it once, so the file exists.
    void build(bool withBook = true, const QString &libraryPath = QString(), const QString &bookPath = QString())
    {
        tonight = written;
        ui::VenueStageSetup setup;
        setup.tonightShow = &tonight;
        setup.writtenShow = &written;
        setup.book = withBook ? &book : nullptr;
        setup.bookPath = bookPath;
        setup.library = &library;
        setup.libraryPath = libraryPath;
        stage = std::make_unique<ui::VenueStage>(setup);
        if (withBook)
            stage->saveBook();
    }

    Venue *venue(const QString &id) { return book.findVenue(id); }
};

// A book with "default" and "club" (tonight, "The Club"), the club swapping par2 to the spot.
inline VenueBook clubBook()
{
    VenueBook book;
    Venue club;
    club.venueId = QStringLiteral("club");
    club.name = QStringLiteral("The Club");
    VenueFixtureNote swap;
    swap.rigId = QStringLiteral("main");
    swap.fixtureId = QStringLiteral("par2");
    swap.profileId = QStringLiteral("spot");
    club.notes.push_back(swap);
    book.venues.push_back(club);
    book.tonight = QStringLiteral("club");
    book.ensureDefault();
    return book;
}

} // namespace km::test
