#pragma once
// The screens' model of tonight's room: it keeps the show as written and tonight's show (the
// very object the player plays), the venue book and the fixture library, and lays tonight's
// venue over the show as written whenever the venue changes. Every edit (a venue picked, a
// stage sized, a light swapped, moved, dropped, added or re-hung, a head calibrated) goes into
// the book, is saved, and reaches the player between two ticks. It also puts one light, one
// look or one steered head on the output in place of the show (flash, look preview,
// calibration). It exists only in screens mode.
//
// Main thread only. Start-up builds it after the show loaded and before the DMX output opens
// (the constructor lays tonight's venue over the player's show at once, with no "not open"
// check), then, once the player exists, hands it the lamp check output, the rig-changed
// callback and the universes the output was opened for (setOutput). None of the pointers it
// is given is owned; each must outlive it.
//
// Operations that speak take an optional words out-parameter: one sentence for the screen,
// on success as on refusal. A refused edit changes nothing and emits nothing; an accepted one
// ends with changed().

#include "engine/aim.h"
#include "engine/channelvalues.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

namespace km {
class FixtureLibrary;
struct CatalogEntry;
struct Fixture;
struct Rig;
struct Show;
struct Venue;
struct VenueBook;
} // namespace km

namespace km::ui {

class LampCheckOutput;

struct VenueStageSetup {
    Show *tonightShow = nullptr;
    const Show *writtenShow = nullptr;
    VenueBook *book = nullptr;
    QString bookPath; // empty: the book's usual file
    FixtureLibrary *library = nullptr;
    QString libraryPath; // the shipped library file
    LampCheckOutput *output = nullptr;
    std::function<void()> onApplied;
    QList<qint32> openUniverses;
};

// One light of the Lights screen: the light as tonight plays it and what tonight's venue says
// of it.
struct LightRow {
    QString rigId;
    QString rigName;   // the rig's name, else its id
    QString fixtureId; // an extra light's own id
    QString label;     // the light's label, else its fixture id
    QString profileId; // the model tonight
    QString modelName; // empty when the show has no such model
    std::int32_t universe = 1;
    std::int32_t address = 1;
    std::int32_t footprint = 1;
    bool mover = false; // the model has "pan" and "tilt"
    double x = 0.5;
    double y = 0;
    bool hasHeight = false;
    double heightM = 0;
    QString authoredModel; // the model the show wrote
    bool changed = false;
    bool swapped = false;
    bool absent = false;
    bool extra = false;
    QString calibrated; // how the pose was found; empty without one
    bool canCalibrate = false;
    bool needsStage = false;
    QString words; // lightWords() of the row as built

    bool operator==(const LightRow &) const = default;
};

// "<model> (<n>ch), address <a>" or "..., universe <u>, address <a>".
QString lightWords(const LightRow &row);
// The light's label, else its fixture id.
QString lightName(const Fixture &light);

// Where the technician points a head for the next calibration mark.
struct CalibrationSpot {
    double x = 0;
    double y = 0;
    double z = 0;
    QString words;
};

// The values that light one head white at its level trim, beam at pan and tilt (0..1): the
// first light with fixtureId in the first rig that holds it (rigId empty: any rig). Empty
// when there is no such light or its model is unknown.
ChannelValues headFrames(const Show &show, const QString &rigId, const QString &fixtureId, double pan, double tilt);

struct AimedHead {
    QString rigId;
    QString fixtureId;
    QString label;
    bool canCalibrate = false;
    bool needsStage = false;
    bool calibrated = false;
};

// A look that points moving heads.
struct AimedLook {
    QString lookId;
    QString name;  // else the look id
    int heads = 0; // aims that set a pan, a tilt or a stage point
    int songs = 0; // songs with a light cue on this look
    QList<AimedHead> movers; // by label
};

// True when not one head of the look can be walked through calibration, so also for a look
// without heads: a fact about the room (no stage size), not about whichever head sorts first.
bool noneCalibratable(const AimedLook &look);

class VenueStage : public QObject {
    Q_OBJECT
public:
    explicit VenueStage(const VenueStageSetup &setup, QObject *parent = nullptr);
    ~VenueStage() override;

    // Replaces the lamp check output, the callback run after every re-apply and the universes
    // the output opened for. Nothing is re-applied.
    void setOutput(LampCheckOutput *output, std::function<void()> onApplied, const QList<qint32> &openUniverses);

    // Rebuilds tonight's show from the show as written and tonight's venue, in place, then runs
    // the callback. Does not emit changed: every caller does, after saving.
    void applyVenue();

    // The lines of the last re-apply, for the Lights screen and start-up.
    const QStringList &notes() const { return m_notes; }
    // The distinct texts of failed book saves.
    const QStringList &saveProblems() const { return m_saveProblems; }

    // Venues and tonight's venue.
    bool lightsReady() const;
    QList<Venue> venues() const;
    QString venueId() const;
    QString venueName() const;
    const Venue *tonightVenue() const;
    double stageWidthM() const;
    double stageDepthM() const;
    bool pickVenue(const QString &venueId, QString *words = nullptr);
    QString newVenue(const QString &name, QString *words = nullptr);
    bool renameVenue(const QString &venueId, const QString &name);
    bool deleteVenue(const QString &venueId, QString *words = nullptr);
    bool setStageSize(double widthM, double depthM, QString *words = nullptr);
    // The venue every edit writes into; null (with words) without a book.
    Venue *venueForEdit(QString *words = nullptr);
    // Writes the book; the error text, empty when it was kept.
    QString saveBook();

    // What the output holds in place of the show. release() also forgets the flash and the
    // look preview, whose frames it ends.
    void hold(const ChannelValues &values);
    void release();

    const Rig *rigById(const QString &rigId) const;
    const Fixture *fixtureById(const QString &rigId, const QString &fixtureId) const;

    // Light edits and the fixture library.
    bool swapLight(const QString &rigId, const QString &fixtureId, const QString &profileId, QString *words = nullptr);
    bool moveLight(const QString &rigId, const QString &fixtureId, std::int32_t universe, std::int32_t address,
                   QString *words = nullptr);
    bool dropLight(const QString &rigId, const QString &fixtureId, bool absent, QString *words = nullptr);
    QString addExtraLight(const QString &rigId, const QString &ofFixtureId, std::int32_t universe, std::int32_t address,
                          QString *words = nullptr);
    bool removeExtraLight(const QString &rigId, const QString &fixtureId, QString *words = nullptr);
    bool resetLight(const QString &rigId, const QString &fixtureId, QString *words = nullptr);
    bool setHang(const QString &rigId, const QString &fixtureId, bool hung, bool panReverse, bool tiltReverse,
                 QString *words = nullptr);
    bool loadLibrary(QString *error = nullptr);
    QString catalogWords();
    QList<CatalogEntry> searchCatalog(const QString &query, std::int32_t count);
    QList<CatalogEntry> alternativesFor(const QString &rigId, const QString &fixtureId);
    // Starts a check of the catalogue (address: the catalogue's) and returns at once; true when
    // it started, its outcome then coming by catalogChecked within about 8 s. False with *words
    // saying why nothing started (no library, a check already running).
    bool refreshCatalog(QString *words, const QString &address = QString());
    QList<LightRow> lights() const;
    // What lights() is worked out from, copied for another thread: the copies share their lists
    // with the originals until either side changes one. Null shows when there is no show.
    struct LightsSnapshot {
        std::shared_ptr<const Show> tonight;
        std::shared_ptr<const Show> written;
        std::shared_ptr<const Venue> venue; // null: the show as written
    };
    LightsSnapshot lightsSnapshot() const;
    // lights() of a snapshot, on any thread.
    static QList<LightRow> lightsOf(const LightsSnapshot &snapshot);

    // Moving-head calibration.
    bool isCalibrating() const { return !m_calibratingFixtureId.isEmpty(); }
    QString calibratingFixtureId() const { return m_calibratingFixtureId; }
    QString calibratingRigId() const { return m_calibratingRigId; }
    QString calibratingLabel() const;
    double nudgePan() const { return m_nudgePan; }
    double nudgeTilt() const { return m_nudgeTilt; }
    const QList<CalibrationMark> &marks() const { return m_marks; }
    bool startCalibration(const QString &rigId, const QString &fixtureId, QString *words = nullptr);
    void nudgeHead(double dPan, double dTilt);
    void pointHead(double pan, double tilt);
    bool markCalibration(QString *words = nullptr);
    bool finishCalibration(QString *words = nullptr);
    void cancelCalibration();
    void endCalibration();
    CalibrationSpot nextSpot() const;
    bool beamHit(double *x, double *y) const;
    ChannelValues calibrationFrames() const;
    FixtureAim calibratingAim() const;

    // Look preview, flash and aimed looks.
    QString flashingId() const { return m_flashingId; }
    QString previewLookId() const { return m_previewLookId; }
    bool previewLook(const QString &lookId, QString *words = nullptr);
    void endPreview();
    // An empty id stops the flash.
    void flashLight(const QString &fixtureId);
    QList<AimedLook> aimedLooks() const;
    // The same, read off rows that lights() gave since the last change: a caller that keeps
    // them spares a second walk over every light of the rig.
    QList<AimedLook> aimedLooks(const QList<LightRow> &rows) const;

signals:
    void changed();
    // The outcome of a catalogue check started by refreshCatalog, one sentence for people.
    void catalogChecked(const QString &words);

private:
    void loadLibraryForSwaps();
    // The words of an accepted edit, with the save's failure added when the book was not kept.
    void putWords(QString *words, const QString &sentence, const QString &saveError) const;
    // Re-apply, save and say: the common tail of every accepted edit.
    void commitEdit(QString *words, const QString &sentence);
    // Ends a look preview before a venue change, as picking and deleting do.
    void endPreviewForVenueChange();
    // The light as written: the last match over every rig with that id.
    const Fixture *writtenLight(const QString &rigId, const QString &fixtureId) const;

    static QList<LightRow> lightsOf(const Show &tonightShow, const Show &writtenShow, const Venue *venue);

    Show *m_tonightShow = nullptr;
    const Show *m_writtenShow = nullptr;
    VenueBook *m_book = nullptr;
    QString m_bookPath;
    FixtureLibrary *m_library = nullptr; // outlives this stage
    QString m_libraryPath;
    bool m_checkingCatalog = false; // a check this stage started is running
    LampCheckOutput *m_output = nullptr;
    std::function<void()> m_onApplied;
    QList<qint32> m_openUniverses;
    QStringList m_notes;
    QStringList m_saveProblems;
    QString m_flashingId;
    QString m_previewLookId;
    QString m_calibratingFixtureId;
    QString m_calibratingRigId;
    double m_nudgePan = 0.5;
    double m_nudgeTilt = 0.35;
    QList<CalibrationMark> m_marks;
};

} // namespace km::ui
