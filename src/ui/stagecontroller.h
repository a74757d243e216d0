#pragma once
// The screens' main object, published to QML as "stage". It holds no show logic: show actions
// go to the player through the trigger tap as triggers "by hand", rig and venue actions go to
// the venue stage, and what comes back is turned into properties, row lists, short words and
// the activity list (the last eight lines, newest first).
//
// Its view of the running song (armed song, cue, clock) follows the trigger tap's `fired`
// signal only, never the player directly. The clock-bound properties are computed on every
// read and announced by `tick` every 250 ms.
//
// The class is spread over files by area: this file's own core (running song, clock, hand
// controls, console note, activity, lamp check) in stagecontroller.cpp, and tonight's setup,
// shows, running lists and tiles, and venue and lights in stagecontroller_<area>.cpp.
//
// Main thread only. One object per process, made by the screen host before the QML loads and
// deleted after it. The objects of the wiring record are borrowed, never deleted.

#include "ui/lightverbs.h"
#include "ui/stagewiring.h"
#include "ui/uicore/venuesetup.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>

Q_MOC_INCLUDE("ui/stageappcontroller.h")
Q_MOC_INCLUDE("ui/lightrowsmodel.h")

class QThread;

namespace km {
class VideoLayer;
struct CueTimeline;
struct Song;
} // namespace km

namespace km::ui {

class LightRowsModel;
class StageAppController;
class StagePreview;
struct ImportResult;
struct ShowEntry;

class StageController : public QObject, public LightsBackEnd {
    Q_OBJECT

    // --- Running song, clock, activity, lamp check (stagecontroller.cpp)
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(int armedIndex READ armedIndex NOTIFY changed)
    Q_PROPERTY(QString armedLine READ armedLine NOTIFY changed)
    Q_PROPERTY(QString cueLine READ cueLine NOTIFY tick)
    Q_PROPERTY(QString clock READ clock NOTIFY tick)
    Q_PROPERTY(double elapsedMs READ elapsedMs NOTIFY tick)
    Q_PROPERTY(double armedSongMs READ armedSongMs NOTIFY changed)
    Q_PROPERTY(bool armedPerCue READ armedPerCue NOTIFY changed)
    Q_PROPERTY(int cueIndex READ cueIndex NOTIFY tick)
    Q_PROPERTY(int cueCount READ cueCount NOTIFY changed)
    Q_PROPERTY(bool lampCheck READ lampCheck WRITE setLampCheck NOTIFY changed)
    Q_PROPERTY(QStringList activity READ activity NOTIFY changed)
    Q_PROPERTY(km::ui::StageAppController *app READ app CONSTANT)

    // --- Tonight's setup (stagecontroller_setup.cpp)
    Q_PROPERTY(QString bandId READ bandId WRITE setBandId NOTIFY setupChanged)
    Q_PROPERTY(QString bandName READ bandName NOTIFY setupChanged)
    Q_PROPERTY(int lightsPath READ lightsPath WRITE setLightsPath NOTIFY setupChanged)
    Q_PROPERTY(QStringList lightsLines READ lightsLines NOTIFY setupChanged)
    Q_PROPERTY(QVariantList lineChoices READ lineChoices NOTIFY setupChanged)
    Q_PROPERTY(int lightsLine READ lightsLine WRITE setLightsLine NOTIFY setupChanged)
    Q_PROPERTY(QString artnetAddress READ artnetAddress WRITE setArtnetAddress NOTIFY setupChanged)
    Q_PROPERTY(QStringList midiPorts READ midiPorts NOTIFY changed)
    Q_PROPERTY(QVariantList midiChoices READ midiChoices NOTIFY changed)
    Q_PROPERTY(int midiLine READ midiLine WRITE setMidiLine NOTIFY setupChanged)
    Q_PROPERTY(bool wallOn READ wallOn WRITE setWallOn NOTIFY setupChanged)
    Q_PROPERTY(int wallScreen READ wallScreen WRITE setWallScreen NOTIFY setupChanged)
    Q_PROPERTY(bool wallWindowed READ wallWindowed WRITE setWallWindowed NOTIFY setupChanged)
    Q_PROPERTY(int fadeMs READ fadeMs WRITE setFadeMs NOTIFY setupChanged)
    Q_PROPERTY(bool overlayOn READ overlayOn WRITE setOverlayOn NOTIFY setupChanged)
    Q_PROPERTY(int framesPerSecond READ framesPerSecond WRITE setFramesPerSecond NOTIFY setupChanged)
    Q_PROPERTY(bool needsRestart READ needsRestart NOTIFY setupChanged)
    Q_PROPERTY(bool setupSaved READ setupSaved NOTIFY setupChanged)
    Q_PROPERTY(bool setupFromShortcut READ setupFromShortcut NOTIFY setupChanged)
    Q_PROPERTY(QString restartLine READ restartLine NOTIFY setupChanged)

    // --- Shows (stagecontroller_shows.cpp)
    Q_PROPERTY(QVariantList shows READ shows NOTIFY showsChanged)
    Q_PROPERTY(QString iPadShowsSentence READ iPadShowsSentence NOTIFY showsChanged)
    Q_PROPERTY(QString showsFolder READ showsFolder WRITE setShowsFolder NOTIFY setupChanged)
    Q_PROPERTY(QString takenShowName READ takenShowName NOTIFY takenShowChanged)
    Q_PROPERTY(QString takenShowFolder READ takenShowFolder NOTIFY takenShowChanged)

    // --- Running lists, tiles and the wall (stagecontroller_running.cpp)
    Q_PROPERTY(bool showLoaded READ showLoaded NOTIFY changed)
    Q_PROPERTY(QString showName READ showName NOTIFY changed)
    Q_PROPERTY(QString showFolder READ showFolder NOTIFY changed)
    Q_PROPERTY(QVariantList songs READ songs NOTIFY songsChanged)
    Q_PROPERTY(QVariantList cues READ cues NOTIFY changed)
    Q_PROPERTY(QVariantList cueMarks READ cueMarks NOTIFY changed)
    Q_PROPERTY(QVariantMap showTile READ showTile NOTIFY tick)
    Q_PROPERTY(QVariantMap midiTile READ midiTile NOTIFY tick)
    Q_PROPERTY(QVariantMap lightsTile READ lightsTile NOTIFY tick)
    Q_PROPERTY(QVariantMap wallTile READ wallTile NOTIFY tick)
    Q_PROPERTY(QVariantList bands READ bands NOTIFY changed)
    Q_PROPERTY(QVariantList bandChoices READ bandChoices NOTIFY changed)
    Q_PROPERTY(QStringList screens READ screens NOTIFY changed)
    Q_PROPERTY(QVariantList screenChoices READ screenChoices NOTIFY changed)
    Q_PROPERTY(QVariantList runningTabs READ runningTabs NOTIFY runningTabsChanged)
    Q_PROPERTY(QString lightsFault READ lightsFault NOTIFY changed)
    Q_PROPERTY(QString midiFault READ midiFault NOTIFY changed)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(bool wallTestRunning READ wallTestRunning NOTIFY wallTestRunningChanged)

    // --- Venue and lights (stagecontroller_venue.cpp)
    Q_PROPERTY(bool lightsReady READ lightsReady NOTIFY venueChanged)
    Q_PROPERTY(QVariantList venues READ venues NOTIFY venueChanged)
    Q_PROPERTY(QVariantList venueChoices READ venueChoices NOTIFY venueChanged)
    Q_PROPERTY(QVariantList countedVenueChoices READ countedVenueChoices NOTIFY venueChanged)
    Q_PROPERTY(QString venueId READ venueId WRITE setVenueId NOTIFY venueChanged)
    Q_PROPERTY(QString venueName READ venueName NOTIFY venueChanged)
    Q_PROPERTY(bool venueIsDefault READ venueIsDefault NOTIFY venueChanged)
    Q_PROPERTY(int venueChanges READ venueChanges NOTIFY venueChanged)
    Q_PROPERTY(double stageWidthM READ stageWidthM NOTIFY venueChanged)
    Q_PROPERTY(double stageDepthM READ stageDepthM NOTIFY venueChanged)
    Q_PROPERTY(QString stageWidthText READ stageWidthText NOTIFY venueChanged)
    Q_PROPERTY(QString stageDepthText READ stageDepthText NOTIFY venueChanged)
    // The Lights screen's rows, kept up to date here as the room changes.
    Q_PROPERTY(km::ui::LightRowsModel *lightRows READ lightRows CONSTANT)
    Q_PROPERTY(QStringList venueNotes READ venueNotes NOTIFY venueChanged)
    Q_PROPERTY(QString catalogWords READ catalogWords NOTIFY venueChanged)
    Q_PROPERTY(bool catalogUpdatable READ catalogUpdatable CONSTANT)
    Q_PROPERTY(QString flashing READ flashing NOTIFY venueChanged)
    Q_PROPERTY(bool calibrating READ calibrating NOTIFY venueChanged)
    Q_PROPERTY(QString calibratingLabel READ calibratingLabel NOTIFY venueChanged)
    Q_PROPERTY(QString calibrationWords READ calibrationWords NOTIFY venueChanged)
    Q_PROPERTY(int calibrationMarks READ calibrationMarks NOTIFY venueChanged)
    Q_PROPERTY(int calibrationMarksWanted READ calibrationMarksWanted CONSTANT)
    Q_PROPERTY(QVariantList aimedLooks READ aimedLooks NOTIFY venueChanged)
    Q_PROPERTY(QString previewingLook READ previewingLook NOTIFY venueChanged)

public:
    // setup: tonight's setup as this process runs it.
    StageController(const StageWiring &wiring, const VenueSetup &setup, QObject *parent = nullptr);
    ~StageController() override;

    // --- Running song, clock, activity, lamp check (stagecontroller.cpp)
    bool running() const { return m_running; }
    int armedIndex() const { return m_armedIndex; }
    QString armedLine() const;
    QString cueLine() const;
    QString clock() const;
    double elapsedMs() const;
    double armedSongMs() const;
    bool armedPerCue() const;
    int cueIndex() const;
    int cueCount() const;
    bool lampCheck() const;
    void setLampCheck(bool on);
    QStringList activity() const { return m_activity; }
    StageAppController *app() const { return m_app; }
    // Keeps a guarded pointer and pushes the calibration marks to it at once.
    void setPreview(StagePreview *preview);
    // The song clock's time source, in ms; a test seam (empty: a monotonic elapsed timer).
    void setClockSource(std::function<std::int64_t()> nowMs);
    Q_INVOKABLE void seekTo(double ms);

    // --- Tonight's setup (stagecontroller_setup.cpp)
    QString bandId() const;
    void setBandId(const QString &id);
    QString bandName() const;
    int lightsPath() const;
    void setLightsPath(int path);
    QStringList lightsLines() const;
    // The line picker's choices: "Pick for me" (-1), then each line by its index.
    QVariantList lineChoices() const;
    int lightsLine() const;
    void setLightsLine(int line);
    QString artnetAddress() const;
    void setArtnetAddress(const QString &address);
    QStringList midiPorts() const;
    // The MIDI picker's choices: "None, by hand" (-1), then each socket by its index.
    QVariantList midiChoices() const;
    int midiLine() const;
    void setMidiLine(int line);
    bool wallOn() const;
    void setWallOn(bool on);
    int wallScreen() const;
    void setWallScreen(int screen);
    bool wallWindowed() const;
    void setWallWindowed(bool windowed);
    int fadeMs() const;
    void setFadeMs(int ms);
    bool overlayOn() const;
    void setOverlayOn(bool on);
    int framesPerSecond() const;
    void setFramesPerSecond(int fps);
    bool needsRestart() const;
    bool setupSaved() const;
    // The player was started with options that the setup file did not hold (a shortcut or a
    // script), and the file still does not hold them. False when what the file lacks is only
    // what was picked on these screens.
    bool setupFromShortcut() const;
    QString restartLine() const;

    // --- Shows (stagecontroller_shows.cpp)
    QVariantList shows() const;
    // How many shows an iPad holds, in the Settings screen's words.
    QString iPadShowsSentence() const;
    QString showsFolder() const;
    void setShowsFolder(const QString &folder);
    QString takenShowName() const;
    QString takenShowFolder() const;

    // --- Running lists, tiles and the wall (stagecontroller_running.cpp)
    bool showLoaded() const;
    QString showName() const;
    QString showFolder() const;
    // The set list, one map per song with its "length" in the list's words. Announced by
    // songsChanged only when a row really changed, so a list on screen keeps its place across
    // the triggers and venue changes that leave the songs as they were.
    QVariantList songs() const;
    QVariantList cues() const;
    QVariantList cueMarks() const;
    QVariantMap showTile() const;
    QVariantMap midiTile() const;
    QVariantMap lightsTile() const;
    QVariantMap wallTile() const;
    QVariantList bands() const;
    // One choice per band: its id and name.
    QVariantList bandChoices() const;
    QStringList screens() const;
    // The wall's screen picker: the far screen (-1), then each screen by its index.
    QVariantList screenChoices() const;
    // The On stage screen's tabs, App among them only while the show has a stage app.
    QVariantList runningTabs() const;
    QString lightsFault() const;
    QString midiFault() const;
    QString version() const;
    bool wallTestRunning() const;

    // --- Venue and lights (stagecontroller_venue.cpp)
    bool lightsReady() const;
    QVariantList venues() const;
    // One choice per venue: its id and name (Tonight's room picker).
    QVariantList venueChoices() const;
    // One choice per venue with its change count in brackets when it has any (the Lights room).
    QVariantList countedVenueChoices() const;
    QString venueId() const;
    void setVenueId(const QString &venueId);
    QString venueName() const;
    bool venueIsDefault() const;
    int venueChanges() const;
    double stageWidthM() const;
    double stageDepthM() const;
    // The stage size as its fields show it (typednumbers.h), empty without a size.
    QString stageWidthText() const;
    QString stageDepthText() const;
    LightRowsModel *lightRows() const { return m_lightRows; }
    QStringList venueNotes() const;
    QString catalogWords() const;
    bool catalogUpdatable() const;
    QString flashing() const;
    bool calibrating() const;
    QString calibratingLabel() const;
    QString calibrationWords() const;
    int calibrationMarks() const;
    int calibrationMarksWanted() const;
    QVariantList aimedLooks() const;
    QString previewingLook() const;

signals:
    void changed();
    void tick();
    void setupChanged();
    void showsChanged();
    void venueChanged();
    void said(const QString &words);
    void showTaken(const QString &name, const QString &folder);
    void restartRequested(const QStringList &arguments);
    void artNetWireTestRequested();
    void wallTestRequested();
    void wallTestStopRequested();
    void wallTestRunningChanged();
    void takenShowChanged();
    void songsChanged();
    void runningTabsChanged();

public slots:
    // --- Running lists, tiles and the wall (stagecontroller_running.cpp)
    void wireTestArtNet();
    void wireTestWall();
    void stopWallTest();
    void setWallTestRunning(bool running);

    // --- Shows (stagecontroller_shows.cpp)
    void clearTakenShow();

    // --- Running song, clock, activity, lamp check (stagecontroller.cpp)
    // Says the words on the screens without keeping them in the activity list.
    void report(const QString &words);

    // --- Running lists, tiles and the wall (stagecontroller_running.cpp)
    void setWall(km::VideoLayer *wall, const QString &note);
    void setScreens(const QStringList &screens);

    // --- Running song, clock, activity, lamp check (stagecontroller.cpp)
    void armSongAt(int index);
    void fireCue(int index);
    void nextCue();
    void previousCue();
    void play();
    void blackout();

    // --- Shows (stagecontroller_shows.cpp)
    void lookAgain();
    void loadShow(const QString &folder);
    void takeShow(const QString &path);

    // --- Venue and lights (stagecontroller_venue.cpp)
    void pickVenue(const QString &venueId);
    void newVenue(const QString &name);
    void renameVenue(const QString &venueId, const QString &name);
    void deleteVenue(const QString &venueId);
    void setStageSize(double widthM, double depthM);
    // The stage size as typed into the two fields (typednumbers.h reads them).
    void setTypedStageSize(const QString &width, const QString &depth);
    // The light verbs answer with the sentence they noted in the activity list (none when
    // there are no lights to change).
    QString flashLight(const QString &fixtureId) override;
    QString swapLight(const QString &rigId, const QString &fixtureId, const QString &profileId) override;
    QString moveLight(const QString &rigId, const QString &fixtureId, int universe, int address) override;
    QString dropLight(const QString &rigId, const QString &fixtureId, bool absent) override;
    QString addExtraLight(const QString &rigId, const QString &ofFixtureId, int universe, int address) override;
    QString removeExtraLight(const QString &rigId, const QString &fixtureId) override;
    QString resetLight(const QString &rigId, const QString &fixtureId) override;
    void setHang(const QString &rigId, const QString &fixtureId, bool hung, bool panReverse, bool tiltReverse);
    QVariantList searchCatalog(const QString &query);
    QVariantList alternativesFor(const QString &rigId, const QString &fixtureId);
    void refreshCatalog();
    QString startCalibration(const QString &rigId, const QString &fixtureId) override;
    void nudgeHead(double dPan, double dTilt);
    void markCalibration();
    void finishCalibration();
    void cancelCalibration();
    void previewLook(const QString &lookId);
    void endPreview();

    // --- Tonight's setup (stagecontroller_setup.cpp)
    void applySetup();
    void forgetChanges();
    void rememberSetup();

    // --- Running song, clock, activity, lamp check (stagecontroller.cpp)
    void quitPlayer();
    // A console line the player has just run (not a stage app verb).
    void noteConsoleLine(const QString &line);
    // The one way a fact reaches the person at the screens: kept in the activity list and said.
    void noteActivity(const QString &words);

private:
    // --- Running song, clock, activity, lamp check (stagecontroller.cpp)
    const km::Song *armedSong() const;
    std::int64_t clockNowMs() const;
    double clockTimeMs() const;
    // The clock time capped at the song's length, from a timeline built once by the caller.
    double elapsedOn(const km::CueTimeline &timeline) const;
    void startClockAt(double ms);
    void stopClock();
    int cueIndexByClock() const;
    // The cue a next or previous step counts from.
    int stepBase() const;
    void onTriggerFired();

    // --- Tonight's setup (stagecontroller_setup.cpp)
    bool saveSetup();

    // --- Shows (stagecontroller_shows.cpp)
    void rescanShows(bool say);
    // The shows list from entries read by listShows, the playing show marked.
    void showEntries(const QList<ShowEntry> &entries);
    // The show this process plays, as the shows list matches it; empty without one.
    QString currentShowPath() const;
    // The import thread's result and the shows it read afterwards, on the main thread.
    void takeShowResult(const ImportResult &result, const QList<ShowEntry> &entries);

    // --- Running lists, tiles and the wall (stagecontroller_running.cpp)
    void rebuildSongs();
    void rebuildCues();
    void rebuildBands();

    // --- Venue and lights (stagecontroller_venue.cpp)
    void onVenueChanged();
    void onCatalogChecked(const QString &words);
    void pushMarks();
    // Notes the venue stage's words unless they are empty; returns them.
    QString noteVenueWords(const QString &words);
    // Forgets the kept aimed look rows and brings the light rows up to date.
    void renewVenueRows();
    // A room chosen changes every light at once: its rows and the stage view's rig are worked
    // out on a pool thread from copies and land here, on this thread. Every change of the venue
    // stage is a turn; a room whose turn has passed when it lands is dropped, since the newer
    // change has rows of its own. Until it lands the screens show the room before, whole.
    struct RoomWorked;
    void workOutRoom(std::uint64_t turn);
    void landRoom(std::uint64_t turn, const std::shared_ptr<const RoomWorked> &room);

    // --- State (the whole class)
    StageWiring m_wiring;
    VenueSetup m_runningSetup;
    VenueSetup m_editedSetup;
    VenueSetup m_savedSetup;
    QVariantList m_songs;
    QVariantList m_cues;
    QVariantList m_shows;
    QVariantList m_bands;
    QStringList m_activity;
    int m_armedIndex = -1;
    int m_firedCue = -1;
    bool m_running = false;
    QElapsedTimer m_songClock;
    std::function<std::int64_t()> m_clockSource;
    std::int64_t m_clockStartedMs = 0;
    bool m_clockRunning = false;
    double m_clockOffsetMs = 0;
    QPointer<QThread> m_importThread;
    bool m_importing = false;
    QString m_takenShowName;
    QString m_takenShowFolder;
    bool m_wallTestRunning = false;
    // Whether the tabs last announced had App among them.
    bool m_appTab = false;
    StageAppController *m_app = nullptr;
    QTimer m_tickTimer;
    QPointer<StagePreview> m_preview;
    // The light rows, told only what changed on each change of the venue stage.
    LightRowsModel *m_lightRows = nullptr;
    // The aimed look rows cost more to build than a show tick, and the screens read them several
    // times per change: they are kept until the venue stage changes.
    mutable QVariantList m_aimedLookRows;
    // The venue stage's rows as of its last change: the Lights rows and the aimed looks are both
    // read off them, so a change walks the rig once.
    QList<LightRow> m_venueRows;
    std::uint64_t m_venueTurn = 0;
    bool m_roomChosen = false;
    mutable bool m_aimedLookRowsKept = false;
};

} // namespace km::ui
