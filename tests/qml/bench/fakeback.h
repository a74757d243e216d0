/*
 * Holds plain values for a user interface to bind to and records what that interface calls.
 * Writing a MEMBER property through Qt's property system stores the value and emits its notify
 * signal if it differs; assigning the public field from C++ stores it silently, so a test must
 * then emit the signal itself before bindings follow. Computed properties share a notify signal
 * with the fields they read, except runningTabs, which follows the app object. Logged calls leave
 * the public fields alone, so any reaction to a call has to be set by the test.
 */
#pragma once
// Typed stand-ins for the screens' back end, so that a screen can be drawn and pressed with
// every value a test wants and no show, player or output behind it. FakeStage takes the
// place of the controller "stage", FakePreview of the rig preview "preview", FakeApp of the
// stage app controller `stage.app`. Every property has the back end's name, type and notify
// signal, and is writable here, so a test sets what the back end would report. Every slot and
// invokable the screens may call writes one line into the object's call log instead of doing
// anything: "armSongAt(2)", "seekTo(50000)", "loadShow(\"/shows/a\")". Two calls behave as
// the back end's do, because the window relies on them: `report` says its words through
// `said`, and the preview's `setWatching` keeps the switch readable as `watching`.
//
// Main thread only; the objects are plain QObjects, made and read by one test.

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace km::test {

// The call log every fake keeps.
class CallLog : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList calls READ calls NOTIFY callsChanged)

public:
    using QObject::QObject;
    // Gives back a copy, so a list taken before clearCalls keeps its lines.
    QStringList calls() const { return m_calls; }
    // The calls of one method, in order, as logged.
    Q_INVOKABLE QStringList callsTo(const QString &method) const;
    // Lets a test drop the lines of its set-up steps and look only at what follows. callsChanged
    // goes out even if the log was already empty.
    Q_INVOKABLE void clearCalls();

signals:
    void callsChanged();

protected:
    // Logs one call: the method's name with its arguments, strings quoted.
    void note(const char *method, const QVariantList &arguments = {});

private:
    // Oldest call first, repeats kept; it grows until clearCalls.
    QStringList m_calls;
};

// Its properties are grouped by notify signal, so one write makes bindings to the whole group read
// again. That is what refreshes oscLine after a write to oscPort, or addressLinks after a write to
// addresses. A new computed property needs the signal of every field it reads, or it goes stale.
class FakeApp : public CallLog {
    Q_OBJECT
    Q_PROPERTY(bool present MEMBER present NOTIFY changed)
    Q_PROPERTY(QString appName MEMBER appName NOTIFY changed)
    Q_PROPERTY(QObject *link MEMBER link NOTIFY changed)
    Q_PROPERTY(QObject *remote MEMBER remote NOTIFY changed)
    Q_PROPERTY(QObject *directory MEMBER directory NOTIFY changed)
    Q_PROPERTY(QVariantList showCheck MEMBER showCheck NOTIFY checkChanged)
    Q_PROPERTY(int checkFaults MEMBER checkFaults NOTIFY checkChanged)
    Q_PROPERTY(QVariantList midiRows MEMBER midiRows NOTIFY midiChanged)
    Q_PROPERTY(QString learning MEMBER learning NOTIFY midiChanged)
    Q_PROPERTY(QString learnNote MEMBER learnNote NOTIFY midiChanged)
    Q_PROPERTY(int midiControlChannel MEMBER midiControlChannel NOTIFY midiChanged)
    Q_PROPERTY(bool midiLive MEMBER midiLive NOTIFY midiChanged)
    Q_PROPERTY(bool oscListening MEMBER oscListening NOTIFY midiChanged)
    Q_PROPERTY(int oscPort MEMBER oscPort NOTIFY midiChanged)
    Q_PROPERTY(QString oscError MEMBER oscError NOTIFY midiChanged)
    Q_PROPERTY(QString oscLine READ oscLine NOTIFY midiChanged)
    Q_PROPERTY(bool serving MEMBER serving NOTIFY remotesChanged)
    Q_PROPERTY(int servingPort MEMBER servingPort NOTIFY remotesChanged)
    Q_PROPERTY(QString servingLine READ servingLine NOTIFY remotesChanged)
    Q_PROPERTY(QStringList addresses MEMBER addresses NOTIFY remotesChanged)
    Q_PROPERTY(QStringList addressLinks READ addressLinks NOTIFY remotesChanged)
    Q_PROPERTY(QVariantList devices MEMBER devices NOTIFY remotesChanged)
    Q_PROPERTY(QVariantMap pairing MEMBER pairing NOTIFY pairingChanged)
    Q_PROPERTY(QString pin MEMBER pin NOTIFY pairingChanged)
    Q_PROPERTY(bool pinLocked MEMBER pinLocked NOTIFY pairingChanged)

public:
    using CallLog::CallLog;

    // Also decides FakeStage::runningTabs. After a direct assignment, emitting changed on this
    // object refreshes both, since the stage passes it on.
    bool present = false;
    QString appName;
    // link, remote and directory are borrowed: nothing here deletes them, and they start null. An
    // object put here must outlive its use by the screen, or the pointer must be reset first.
    QObject *link = nullptr;
    QObject *remote = nullptr;
    QObject *directory = nullptr;
    QVariantList showCheck;
    // Not counted from showCheck. A test that fills the rows sets this number as well, and may
    // make the two disagree on purpose.
    int checkFaults = 0;
    QVariantList midiRows;
    // beginLearn, cancelLearn and the reset slots only log, so a test that wants the screen to
    // show learning under way writes this field itself.
    QString learning;
    QString learnNote;
    int midiControlChannel = 0;
    bool midiLive = false;
    // Read together with oscPort and oscError by oscLine; all three announce through midiChanged,
    // so the sentence follows whichever of them is written.
    bool oscListening = false;
    int oscPort = 0;
    QString oscError;
    QString oscLine() const;
    bool serving = false;
    // Feeds both servingLine and addressLinks. At its default of 0 the links are still made, with
    // port 0, so set it along with addresses.
    int servingPort = 0;
    // Both lines in the back end's own words.
    QString servingLine() const;
    // addressLinks gives one link for each entry, in this order, and an empty list when there are
    // none.
    QStringList addresses;
    // Made from the addresses and the port by the back end's own words.
    QStringList addressLinks() const;
    // Takes one row of the devices list. As a method it has no notify signal of its own, so a
    // binding does not read it again merely because time has passed.
    Q_INVOKABLE QString deviceLine(const QVariantMap &device) const;
    // renameDevice and revokeDevice leave these rows as they are; a test that expects the list to
    // change writes a new one.
    QVariantList devices;
    QVariantMap pairing;
    // Stays the same after newPin, which only logs. Write a new value to show a fresh one.
    QString pin;
    bool pinLocked = false;

public slots:
    void refreshMidi() { note("refreshMidi"); }
    void beginLearn(const QString &key) { note("beginLearn", {key}); }
    void cancelLearn() { note("cancelLearn"); }
    void resetLearn(const QString &key) { note("resetLearn", {key}); }
    void resetAllLearn() { note("resetAllLearn"); }
    void refreshDevices() { note("refreshDevices"); }
    void renameDevice(const QString &deviceId, const QString &name) { note("renameDevice", {deviceId, name}); }
    void revokeDevice(const QString &deviceId) { note("revokeDevice", {deviceId}); }
    void revokeAllDevices() { note("revokeAllDevices"); }
    void offerPairing(const QString &role) { note("offerPairing", {role}); }
    // Logged with its argument as a word, such as setPairingOpen(true). The pairing map does not
    // change.
    void setPairingOpen(bool open) { note("setPairingOpen", {open}); }
    void newPin() { note("newPin"); }
    void connectRemote(const QString &playerId) { note("connectRemote", {playerId}); }
    void disconnectRemote() { note("disconnectRemote"); }

signals:
    void changed();
    void checkChanged();
    // Covers the OSC fields as well as the MIDI ones.
    void midiChanged();
    void remotesChanged();
    void pairingChanged();
    // No slot of this class emits it; a test emits it to play a message from the app.
    // FakeStage::said is separate and is not linked to it.
    void said(const QString &words);
};

// Gives a screen the rig's fixtures and marks without sampling anything. Three groups notify
// apart: rigChanged for the fixtures, litChanged for what is lit, and marksChanged for mark and
// hit.
class FakePreview : public CallLog {
    Q_OBJECT
    Q_PROPERTY(QVariantList fixtures MEMBER fixtures NOTIFY rigChanged)
    Q_PROPERTY(QVariantList lit MEMBER lit NOTIFY litChanged)
    Q_PROPERTY(bool hasRig READ hasRig NOTIFY rigChanged)
    Q_PROPERTY(int litCount MEMBER litCount NOTIFY litChanged)
    Q_PROPERTY(QVariantMap mark MEMBER mark NOTIFY marksChanged)
    Q_PROPERTY(QVariantMap hit MEMBER hit NOTIFY marksChanged)
    // Not the back end's: the state of the sampling switch, for tests to read.
    Q_PROPERTY(bool watching READ watching NOTIFY watchingChanged)

public:
    // Starts mark and hit as off at 0, 0 with the keys "on", "x" and "y" present, so a binding to
    // mark.x reads a number from the start.
    explicit FakePreview(QObject *parent = nullptr);

    // hasRig is true as soon as this has one entry. To show a preview without a rig, empty the
    // list; hasRig itself cannot be written.
    QVariantList fixtures;
    QVariantList lit;
    // Independent of lit: filling that list leaves this at 0 until it is set too, though both
    // share litChanged.
    int litCount = 0;
    // A write replaces the whole map rather than merging. Giving only {"x": 5} drops "on" and "y",
    // so pass all three keys.
    QVariantMap mark;
    QVariantMap hit;

    bool hasRig() const { return !fixtures.isEmpty(); }
    bool watching() const { return m_watching; }

    // An invokable and not the writer of watching, so applyValues refuses "watching" and the
    // switch changes only through a call that is also logged.
    Q_INVOKABLE void setWatching(bool watching);

signals:
    void rigChanged();
    void litChanged();
    void marksChanged();
    void watchingChanged();

private:
    bool m_watching = false;
};

// Fields that belong together on screen may notify through different signals: cueIndex and
// elapsedMs go with tick, cueCount and armedIndex with changed. A test that assigns several fields
// directly must emit each signal concerned. Nothing keeps the fields consistent with one another,
// so a test can set combinations freely and has to set every field its case depends on.
class FakeStage : public CallLog {
    Q_OBJECT
    // The running show.
    Q_PROPERTY(bool running MEMBER running NOTIFY changed)
    Q_PROPERTY(int armedIndex MEMBER armedIndex NOTIFY changed)
    Q_PROPERTY(QString armedLine MEMBER armedLine NOTIFY changed)
    Q_PROPERTY(QString cueLine MEMBER cueLine NOTIFY tick)
    Q_PROPERTY(QString clock MEMBER clock NOTIFY tick)
    Q_PROPERTY(double elapsedMs MEMBER elapsedMs NOTIFY tick)
    Q_PROPERTY(double armedSongMs MEMBER armedSongMs NOTIFY changed)
    Q_PROPERTY(bool armedPerCue MEMBER armedPerCue NOTIFY changed)
    Q_PROPERTY(int cueIndex MEMBER cueIndex NOTIFY tick)
    Q_PROPERTY(int cueCount MEMBER cueCount NOTIFY changed)
    Q_PROPERTY(bool lampCheck MEMBER lampCheck NOTIFY changed)
    Q_PROPERTY(QStringList activity MEMBER activity NOTIFY changed)
    Q_PROPERTY(km::test::FakeApp *app READ app CONSTANT)
    Q_PROPERTY(bool showLoaded MEMBER showLoaded NOTIFY changed)
    Q_PROPERTY(QString showName MEMBER showName NOTIFY changed)
    Q_PROPERTY(QString showFolder MEMBER showFolder NOTIFY changed)
    Q_PROPERTY(QVariantList songs READ songs WRITE setSongs NOTIFY songsChanged)
    Q_PROPERTY(QVariantList cues MEMBER cues NOTIFY changed)
    Q_PROPERTY(QVariantList cueMarks MEMBER cueMarks NOTIFY changed)
    Q_PROPERTY(QVariantMap showTile MEMBER showTile NOTIFY tick)
    Q_PROPERTY(QVariantMap midiTile MEMBER midiTile NOTIFY tick)
    Q_PROPERTY(QVariantMap lightsTile MEMBER lightsTile NOTIFY tick)
    Q_PROPERTY(QVariantMap wallTile MEMBER wallTile NOTIFY tick)
    Q_PROPERTY(QVariantList bands MEMBER bands NOTIFY changed)
    Q_PROPERTY(QStringList screens MEMBER screens NOTIFY changed)
    Q_PROPERTY(QStringList midiPorts MEMBER midiPorts NOTIFY changed)
    // The lists the back end makes from its own lists, made here by the same functions.
    Q_PROPERTY(QVariantList bandChoices READ bandChoices NOTIFY changed)
    Q_PROPERTY(QVariantList screenChoices READ screenChoices NOTIFY changed)
    Q_PROPERTY(QVariantList midiChoices READ midiChoices NOTIFY changed)
    Q_PROPERTY(QVariantList lineChoices READ lineChoices NOTIFY setupChanged)
    Q_PROPERTY(QVariantList venueChoices READ venueChoices NOTIFY venueChanged)
    Q_PROPERTY(QVariantList countedVenueChoices READ countedVenueChoices NOTIFY venueChanged)
    Q_PROPERTY(QVariantList runningTabs READ runningTabs NOTIFY runningTabsChanged)
    Q_PROPERTY(QString lightsFault MEMBER lightsFault NOTIFY changed)
    Q_PROPERTY(QString midiFault MEMBER midiFault NOTIFY changed)
    Q_PROPERTY(QString version MEMBER version NOTIFY changed)
    Q_PROPERTY(bool wallTestRunning MEMBER wallTestRunning NOTIFY wallTestRunningChanged)
    // Tonight's setup.
    Q_PROPERTY(QString bandId MEMBER bandId NOTIFY setupChanged)
    Q_PROPERTY(QString bandName MEMBER bandName NOTIFY setupChanged)
    Q_PROPERTY(int lightsPath MEMBER lightsPath NOTIFY setupChanged)
    Q_PROPERTY(QStringList lightsLines MEMBER lightsLines NOTIFY setupChanged)
    Q_PROPERTY(int lightsLine MEMBER lightsLine NOTIFY setupChanged)
    Q_PROPERTY(QString artnetAddress MEMBER artnetAddress NOTIFY setupChanged)
    Q_PROPERTY(int midiLine MEMBER midiLine NOTIFY setupChanged)
    Q_PROPERTY(bool wallOn MEMBER wallOn NOTIFY setupChanged)
    Q_PROPERTY(int wallScreen MEMBER wallScreen NOTIFY setupChanged)
    Q_PROPERTY(bool wallWindowed MEMBER wallWindowed NOTIFY setupChanged)
    Q_PROPERTY(int fadeMs MEMBER fadeMs NOTIFY setupChanged)
    Q_PROPERTY(bool overlayOn MEMBER overlayOn NOTIFY setupChanged)
    Q_PROPERTY(int framesPerSecond MEMBER framesPerSecond NOTIFY setupChanged)
    Q_PROPERTY(bool needsRestart MEMBER needsRestart NOTIFY setupChanged)
    Q_PROPERTY(bool setupSaved MEMBER setupSaved NOTIFY setupChanged)
    Q_PROPERTY(bool setupFromShortcut MEMBER setupFromShortcut NOTIFY setupChanged)
    Q_PROPERTY(QString restartLine MEMBER restartLine NOTIFY setupChanged)
    // The shows.
    Q_PROPERTY(QVariantList shows MEMBER shows NOTIFY showsChanged)
    Q_PROPERTY(QString iPadShowsSentence READ iPadShowsSentence NOTIFY showsChanged)
    Q_PROPERTY(QString showsFolder MEMBER showsFolder NOTIFY setupChanged)
    Q_PROPERTY(QString takenShowName MEMBER takenShowName NOTIFY takenShowChanged)
    Q_PROPERTY(QString takenShowFolder MEMBER takenShowFolder NOTIFY takenShowChanged)
    // Tonight's room and lights.
    Q_PROPERTY(bool lightsReady MEMBER lightsReady NOTIFY venueChanged)
    Q_PROPERTY(QVariantList venues MEMBER venues NOTIFY venueChanged)
    Q_PROPERTY(QString venueId MEMBER venueId NOTIFY venueChanged)
    Q_PROPERTY(QString venueName MEMBER venueName NOTIFY venueChanged)
    Q_PROPERTY(bool venueIsDefault MEMBER venueIsDefault NOTIFY venueChanged)
    Q_PROPERTY(int venueChanges MEMBER venueChanges NOTIFY venueChanged)
    Q_PROPERTY(double stageWidthM MEMBER stageWidthM NOTIFY venueChanged)
    Q_PROPERTY(double stageDepthM MEMBER stageDepthM NOTIFY venueChanged)
    Q_PROPERTY(QString stageWidthText READ stageWidthText NOTIFY venueChanged)
    Q_PROPERTY(QString stageDepthText READ stageDepthText NOTIFY venueChanged)
    Q_PROPERTY(QVariantList lights MEMBER lights NOTIFY venueChanged)
    Q_PROPERTY(QStringList venueNotes MEMBER venueNotes NOTIFY venueChanged)
    Q_PROPERTY(QString catalogWords MEMBER catalogWords NOTIFY venueChanged)
    Q_PROPERTY(bool catalogUpdatable MEMBER catalogUpdatable NOTIFY venueChanged)
    Q_PROPERTY(QString flashing MEMBER flashing NOTIFY venueChanged)
    Q_PROPERTY(bool calibrating MEMBER calibrating NOTIFY venueChanged)
    Q_PROPERTY(QString calibratingLabel MEMBER calibratingLabel NOTIFY venueChanged)
    Q_PROPERTY(QString calibrationWords MEMBER calibrationWords NOTIFY venueChanged)
    Q_PROPERTY(int calibrationMarks MEMBER calibrationMarks NOTIFY venueChanged)
    Q_PROPERTY(int calibrationMarksWanted MEMBER calibrationMarksWanted NOTIFY venueChanged)
    Q_PROPERTY(QVariantList aimedLooks MEMBER aimedLooks NOTIFY venueChanged)
    Q_PROPERTY(QString previewingLook MEMBER previewingLook NOTIFY venueChanged)
    // Not the back end's: what searchCatalog and alternativesFor give back.
    Q_PROPERTY(QVariantList catalogRows MEMBER catalogRows NOTIFY venueChanged)

public:
    explicit FakeStage(QObject *parent = nullptr);

    // Never null and the same object for the stage's whole life, as CONSTANT promises. It is a
    // child of the stage and is deleted with it, so callers must not delete it.
    FakeApp *app() const { return m_app; }
    // Returns the rows as stored, with "length" already added, so they do not equal the rows a
    // test passed in.
    QVariantList songs() const { return m_songs; }
    // Takes the rows as a test writes them and adds each one's "length" as the back end
    // words it; announced only when a row differs, as the back end does.
    void setSongs(const QVariantList &rows);
    QVariantList bandChoices() const;
    QVariantList screenChoices() const;
    QVariantList midiChoices() const;
    QVariantList lineChoices() const;
    QVariantList venueChoices() const;
    QVariantList countedVenueChoices() const;
    // Built from the app's present flag rather than a field of this class, so emitting changed on
    // the stage does not refresh it.
    QVariantList runningTabs() const;
    QString iPadShowsSentence() const;
    QString stageWidthText() const;
    QString stageDepthText() const;

    bool running = false;
    // -1 until a test sets it. armSongAt(2) adds a line to the log and leaves this at -1, and
    // armedLine does not follow it either.
    int armedIndex = -1;
    QString armedLine = QStringLiteral("Nothing armed");
    QString cueLine = QStringLiteral("no cues in this song");
    QString clock = QStringLiteral("0:00");
    // Neither seekTo nor play moves it, and clock is a separate text. To show a song 65 seconds
    // in, set this to 65000 and write the clock's words as well.
    double elapsedMs = 0;
    double armedSongMs = 0;
    bool armedPerCue = false;
    int cueIndex = -1;
    int cueCount = 0;
    bool lampCheck = false;
    QStringList activity;
    bool showLoaded = false;
    QString showName;
    QString showFolder;
    QVariantList cues;
    QVariantList cueMarks;
    // The constructor fills the four tiles with "label", "health", "headline" and "detail". A
    // write replaces the whole map, so one that changes only the headline must repeat the other
    // three.
    QVariantMap showTile;
    QVariantMap midiTile;
    QVariantMap lightsTile;
    QVariantMap wallTile;
    // bandChoices is made from this list on each read and shares its signal; screens and midiPorts
    // feed screenChoices and midiChoices in the same way.
    QVariantList bands;
    QStringList screens;
    QStringList midiPorts;
    QString lightsFault;
    QString midiFault;
    QString version = QStringLiteral("0.0-fake");
    // Has its own signal. wireTestWall and stopWallTest do not touch it, so a test flips it to
    // show the wall test starting or ending.
    bool wallTestRunning = false;
    QString bandId;
    QString bandName = QStringLiteral("No band picked");
    int lightsPath = 2;
    // Source of lineChoices. Both notify through setupChanged, unlike midiPorts and screens, which
    // use changed.
    QStringList lightsLines;
    int lightsLine = -1;
    QString artnetAddress;
    int midiLine = -1;
    bool wallOn = false;
    int wallScreen = -1;
    bool wallWindowed = false;
    int fadeMs = -1;
    bool overlayOn = true;
    int framesPerSecond = 40;
    bool needsRestart = false;
    // Starts true and is not cleared by editing other setup fields or set by rememberSetup; a test
    // writes it to show unsaved changes.
    bool setupSaved = true;
    bool setupFromShortcut = false;
    QString restartLine = QStringLiteral("kelmarra-player --ui");
    // Only the number of rows reaches iPadShowsSentence: three rows of any content pass 3 to the
    // wording function.
    QVariantList shows;
    QString showsFolder;
    QString takenShowName;
    QString takenShowFolder;
    bool lightsReady = false;
    // Feeds venueChoices and countedVenueChoices. venueId and venueName are not looked up in it,
    // so a picked venue needs all three set.
    QVariantList venues;
    QString venueId;
    QString venueName;
    bool venueIsDefault = true;
    int venueChanges = 0;
    // stageWidthText is worded from this number, as stageDepthText is from stageDepthM.
    // setStageSize only logs, so the texts keep the old size until the fields are written.
    double stageWidthM = 0;
    double stageDepthM = 0;
    QVariantList lights;
    QStringList venueNotes;
    QString catalogWords;
    bool catalogUpdatable = true;
    QString flashing;
    bool calibrating = false;
    QString calibratingLabel;
    QString calibrationWords;
    // markCalibration does not raise it. To walk a screen through the steps, a test writes 1, 2
    // and 3 in turn, against the default calibrationMarksWanted of 3.
    int calibrationMarks = 0;
    int calibrationMarksWanted = 3;
    QVariantList aimedLooks;
    QString previewingLook;
    // Handed back whole by both catalogue calls, whatever their arguments. A test puts in the rows
    // it wants returned before the screen asks.
    QVariantList catalogRows;

    // Logged as a number without quotes: 1500.5 gives seekTo(1500.5). There is no check against
    // the song's length.
    Q_INVOKABLE void seekTo(double ms) { note("seekTo", {ms}); }

signals:
    void changed();
    void tick();
    void setupChanged();
    void showsChanged();
    void venueChanged();
    // Emitted by report after the call is logged; a test may also emit it directly, which leaves
    // no line in the log.
    void said(const QString &words);
    void showTaken(const QString &name, const QString &folder);
    void restartRequested(const QStringList &arguments);
    void artNetWireTestRequested();
    void wallTestRequested();
    void wallTestStopRequested();
    void wallTestRunningChanged();
    void takenShowChanged();
    void songsChanged();
    // Sent on by the constructor's connection whenever the app emits changed, even if present kept
    // its value.
    void runningTabsChanged();

public slots:
    void wireTestArtNet() { note("wireTestArtNet"); }
    void wireTestWall() { note("wireTestWall"); }
    void stopWallTest() { note("stopWallTest"); }
    void clearTakenShow() { note("clearTakenShow"); }
    void report(const QString &words);
    // Any index is accepted and logged, including -1 or one past the last song, so a test sees
    // exactly what the screen sent.
    void armSongAt(int index) { note("armSongAt", {index}); }
    void fireCue(int index) { note("fireCue", {index}); }
    void nextCue() { note("nextCue"); }
    void previousCue() { note("previousCue"); }
    void play() { note("play"); }
    void blackout() { note("blackout"); }
    void lookAgain() { note("lookAgain"); }
    void loadShow(const QString &folder) { note("loadShow", {folder}); }
    void takeShow(const QString &path) { note("takeShow", {path}); }
    void pickVenue(const QString &venueId) { note("pickVenue", {venueId}); }
    void newVenue(const QString &name) { note("newVenue", {name}); }
    void renameVenue(const QString &venueId, const QString &name) { note("renameVenue", {venueId, name}); }
    void deleteVenue(const QString &venueId) { note("deleteVenue", {venueId}); }
    // Whole metres lose their decimals in the log: 8.0 and 6.5 give setStageSize(8, 6.5).
    void setStageSize(double widthM, double depthM) { note("setStageSize", {widthM, depthM}); }
    void flashLight(const QString &fixtureId) { note("flashLight", {fixtureId}); }
    void swapLight(const QString &rigId, const QString &fixtureId, const QString &profileId)
    {
        note("swapLight", {rigId, fixtureId, profileId});
    }
    // Mixed arguments keep their spelling by type: rig "r", fixture "f", universe 1 and address 20
    // give moveLight("r", "f", 1, 20).
    void moveLight(const QString &rigId, const QString &fixtureId, int universe, int address)
    {
        note("moveLight", {rigId, fixtureId, universe, address});
    }
    void dropLight(const QString &rigId, const QString &fixtureId, bool absent)
    {
        note("dropLight", {rigId, fixtureId, absent});
    }
    void addExtraLight(const QString &rigId, const QString &ofFixtureId, int universe, int address)
    {
        note("addExtraLight", {rigId, ofFixtureId, universe, address});
    }
    void removeExtraLight(const QString &rigId, const QString &fixtureId) { note("removeExtraLight", {rigId, fixtureId}); }
    void resetLight(const QString &rigId, const QString &fixtureId) { note("resetLight", {rigId, fixtureId}); }
    void setHang(const QString &rigId, const QString &fixtureId, bool hung, bool panReverse, bool tiltReverse)
    {
        note("setHang", {rigId, fixtureId, hung, panReverse, tiltReverse});
    }
    // Does not filter: the query shows up only in the log, and the rows come back the same for an
    // empty one.
    QVariantList searchCatalog(const QString &query)
    {
        note("searchCatalog", {query});
        return catalogRows;
    }
    QVariantList alternativesFor(const QString &rigId, const QString &fixtureId)
    {
        note("alternativesFor", {rigId, fixtureId});
        return catalogRows;
    }
    void refreshCatalog() { note("refreshCatalog"); }
    void startCalibration(const QString &rigId, const QString &fixtureId) { note("startCalibration", {rigId, fixtureId}); }
    void nudgeHead(double dPan, double dTilt) { note("nudgeHead", {dPan, dTilt}); }
    void markCalibration() { note("markCalibration"); }
    void finishCalibration() { note("finishCalibration"); }
    void cancelCalibration() { note("cancelCalibration"); }
    void previewLook(const QString &lookId) { note("previewLook", {lookId}); }
    void endPreview() { note("endPreview"); }
    // needsRestart, setupSaved and the chosen lines stay as they were, so what the screen shows
    // after applying is for the test to set.
    void applySetup() { note("applySetup"); }
    void forgetChanges() { note("forgetChanges"); }
    void rememberSetup() { note("rememberSetup"); }
    // Leaves the process running, so a test can press the button and then read quitPlayer() from
    // the log.
    void quitPlayer() { note("quitPlayer"); }

private:
    FakeApp *m_app = nullptr;
    // Changed only by setSongs, so each row here has its "length" and every change is announced.
    QVariantList m_songs;
};

// Sets the named properties of a fake (or any object) from a map, as a JSON file or a test
// gives them. Every name must be a property of the object and every value must take: on the
// first that does not, nothing more is set and why says which.
bool applyValues(QObject *target, const QVariantMap &values, QString *why);

} // namespace km::test
