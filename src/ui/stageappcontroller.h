#pragma once
// The one object behind every stage-app part of the screens, reached from QML as "stage.app":
// the show check the technician reads before doors, the app controls with MIDI learn, the
// paired remotes, the pairing offers with their QR picture and PIN, and the link that drives
// another paired player. It owns that link and the directory of such players, and passes every
// sentence of theirs and its own on through `said`.
//
// Threading: main thread only; it takes no lock. The calls on the stage input's host block the
// main thread until its thread has answered, so nothing on that thread may wait for this one.
// Every question to the LAN remote's host (the paired devices, the PIN, renames, revocations,
// offers) is queued to its thread and its answer handed back: the properties change when it
// comes. Call order: construct, attach once, then anything; the destructor waits for answers
// still on their way and removes the pairing picture.
//
// The pairing picture carries a one-use pairing secret, and once a phone has paired from it
// that secret is the phone's signing key: the file is kept only while pairing is open.

#include "ui/stagewiring.h"
#include "ui/uicore/stageshowcheck.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <utility>

Q_MOC_INCLUDE("ui/uicore/localstagelink.h")
Q_MOC_INCLUDE("ui/remotestageproxy.h")
Q_MOC_INCLUDE("ui/stageremotedirectory.h")

namespace km {
class StageControlHost;
struct StageMidiBinding;
struct StagePairingOffer;
struct StageShownPin;
}

namespace km::ui {

class LocalStageLink;
class RemoteStageProxy;
class StageLink;
class StageRemoteDirectory;

// One row of the stage input's control map as the screens read it: its key, label, action,
// kind and number, whether it is bound, learned, came with the show and is known, and the
// binding in words ("Note 36", "CC 21", "Program 0"; empty for any other kind).
QVariantMap midiRowMap(const km::StageMidiBinding &binding);

class StageAppController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool present READ present NOTIFY changed)
    Q_PROPERTY(QString appName READ appName NOTIFY changed)
    Q_PROPERTY(km::ui::StageLink *link READ link CONSTANT)
    Q_PROPERTY(km::ui::StageLink *remote READ remoteLink CONSTANT)
    Q_PROPERTY(km::ui::StageRemoteDirectory *directory READ directory CONSTANT)
    Q_PROPERTY(QVariantList showCheck READ showCheck NOTIFY checkChanged)
    Q_PROPERTY(int checkFaults READ checkFaults NOTIFY checkChanged)
    Q_PROPERTY(QVariantList midiRows READ midiRows NOTIFY midiChanged)
    Q_PROPERTY(QString learning READ learning NOTIFY midiChanged)
    Q_PROPERTY(QString learnNote READ learnNote NOTIFY midiChanged)
    Q_PROPERTY(int midiControlChannel READ midiControlChannel NOTIFY midiChanged)
    Q_PROPERTY(bool midiLive READ midiLive NOTIFY midiChanged)
    Q_PROPERTY(bool oscListening READ oscListening NOTIFY midiChanged)
    Q_PROPERTY(int oscPort READ oscPort NOTIFY midiChanged)
    Q_PROPERTY(QString oscError READ oscError NOTIFY midiChanged)
    Q_PROPERTY(QString oscLine READ oscLine NOTIFY midiChanged)
    Q_PROPERTY(bool serving READ serving NOTIFY remotesChanged)
    Q_PROPERTY(int servingPort READ servingPort NOTIFY remotesChanged)
    Q_PROPERTY(QString servingLine READ servingLine NOTIFY remotesChanged)
    Q_PROPERTY(QStringList addresses READ addresses NOTIFY remotesChanged)
    Q_PROPERTY(QStringList addressLinks READ addressLinks NOTIFY remotesChanged)
    Q_PROPERTY(QVariantList devices READ devices NOTIFY remotesChanged)
    Q_PROPERTY(QVariantMap pairing READ pairing NOTIFY pairingChanged)
    Q_PROPERTY(QString pin READ pin NOTIFY pairingChanged)
    Q_PROPERTY(bool pinLocked READ pinLocked NOTIFY pairingChanged)

public:
    static constexpr int kCheckMs = 250;
    // A QR offer lives 120 s at the server: a new one goes up ten seconds before it would stop.
    static constexpr int kReofferMs = 110000;

    explicit StageAppController(QObject *parent = nullptr);
    // Removes the pairing picture; closes nothing else.
    ~StageAppController() override;
    // Offers no more pairings and removes the pairing picture (a live secret) from the disk, for
    // a run that ends without deleting its screens. The controller is of no use after this.
    void removePairingPicture();

    // Takes the stage app's share of the wiring, right after construction. A second call
    // makes no second connection to the input host.
    void attach(const StageAppWiring &wiring);
    const StageAppWiring &wiring() const { return m_wiring; }

    bool present() const;
    QString appName() const;
    StageLink *link() const;
    LocalStageLink *localLink() const { return m_link; }
    const StageAppManifest &manifest() const { return m_manifest; }
    RemoteStageProxy *remote() const { return m_remote; }
    StageLink *remoteLink() const;
    StageRemoteDirectory *directory() const { return m_directory; }

    QVariantList showCheck() const { return m_showCheck; }
    int checkFaults() const;

    QVariantList midiRows() const { return m_midiRows; }
    QString learning() const { return m_learning; }
    QString learnNote() const { return m_learnNote; }
    int midiControlChannel() const;
    bool midiLive() const;
    bool oscListening() const;
    int oscPort() const;
    QString oscError() const;
    // Whether OSC is listened for, and where, in words (remotewords.h).
    QString oscLine() const;

    bool serving() const;
    int servingPort() const;
    // Whether the web app is served, and on which port, in words (remotewords.h).
    QString servingLine() const;
    QStringList addresses() const;
    // One link to the web app per address, on the port served (remotewords.h).
    QStringList addressLinks() const;
    // One entry of devices as the line under its name. It ends with when the device was last
    // heard from, against the wall clock now (the stamps are the devices' wall-clock times), so
    // it is asked for when drawn (remotewords.h).
    Q_INVOKABLE QString deviceLine(const QVariantMap &device) const;
    QVariantList devices() const { return m_devices; }
    QVariantMap pairing() const { return m_pairing; }
    QString pin() const { return m_pin; }
    // Wrong PINs have locked PIN pairing until New PIN; pin is empty then. Told by the LAN
    // remote the moment the lock falls, so no dead PIN stays on show.
    bool pinLocked() const { return m_pinLocked; }

    // The check timer's handler: emits checkChanged only when some answer changed.
    void refreshCheck();
    // Where the pairing picture goes: "pair-qr.png" in the pairing folder, or in the per-user
    // cache folder when the wiring names none; empty when there is neither.
    QString pairQrPath() const;
    // The re-offer timer's handler: the last offer's role again ("operator" when none).
    void reofferPairing();
    // The PIN timer's handler, due when the PIN on show runs out: while pairing is open the
    // shown PIN is one the LAN remote still takes, so one that has run out gives way to a fresh
    // one.
    void renewPin();
    bool pinRenewalPending() const { return m_pinTimer.isActive(); }
    // Questions asked of the LAN remote's thread whose answers have not come back yet (offers
    // aside): none once what was asked shows.
    int questionsOnTheirWay() const { return m_questionsOnTheirWay; }

    void onLearned(const QString &key, const QString &kind, int number);
    void onLearnRefused(const QString &sentence);

public slots:
    void refreshMidi();
    // The row already being learned pressed again stops learning.
    void beginLearn(const QString &key);
    void cancelLearn();
    void resetLearn(const QString &key);
    void resetAllLearn();

    void refreshDevices();
    void renameDevice(const QString &deviceId, const QString &name);
    void revokeDevice(const QString &deviceId);
    void revokeAllDevices();
    void offerPairing(const QString &role);
    void setPairingOpen(bool open);
    void newPin();
    // Drives the paired player with that id, when this machine holds a usable pairing for it.
    void connectRemote(const QString &playerId);
    void disconnectRemote();

signals:
    void changed();
    void checkChanged();
    void midiChanged();
    void remotesChanged();
    void pairingChanged();
    void said(const QString &words);

private:
    bool inputRunning() const;
    bool controlRunning() const;
    ShowCheckInput checkInput();
    QString pairQrFolder() const;
    void removePairQr() const;
    // Whether a PIN handed back announces itself (pairingChanged) always or only when it differs.
    enum class PinNews { Always, WhenChanged };
    // Asks for the PIN to show: while pairing is open a live one, with the PIN timer set for its
    // end when it comes.
    void readPin(PinNews news);
    void takePin(const km::StageShownPin &shown, PinNews news);
    // The LAN remote's word that wrong PINs have just locked PIN pairing.
    void onPinLocked();
    // Counts a question sent to the LAN remote's thread (sent true) until its answer is back;
    // returns sent.
    bool counted(bool sent);
    // An answer's handler that first counts its question as answered.
    template <typename Take>
    auto answered(Take take)
    {
        return [this, take = std::move(take)](const auto &...answer) {
            --m_questionsOnTheirWay;
            take(answer...);
        };
    }
    // An offer handed back from the server's thread: shown when it is the last one asked for
    // (asked) and pairing has not closed since.
    void takeOffer(const QString &role, const QString &path, int asked, const km::StagePairingOffer &offer);

    StageAppWiring m_wiring;
    bool m_attached = false;
    StageAppManifest m_manifest;
    LocalStageLink *m_link = nullptr;
    RemoteStageProxy *m_remote = nullptr;
    StageRemoteDirectory *m_directory = nullptr;
    QVariantList m_showCheck;
    QVariantList m_midiRows;
    QVariantList m_devices;
    QVariantMap m_pairing;
    QString m_pin;
    bool m_pinLocked = false;
    QString m_learning;
    QString m_learnNote;
    // Offers asked for so far: the last one's number goes on its picture's address.
    int m_offerCounter = 0;
    // The number of the last offer asked for before pairing last closed.
    int m_offerClosed = 0;
    int m_offersOnTheirWay = 0;
    int m_questionsOnTheirWay = 0;
    QString m_offerRole;
    // The host last asked something: the one to wait for while anything is on its way.
    QPointer<km::StageControlHost> m_askedHost;
    // The last look on disk for the show's files, and when the next one is due: a look that
    // costs much is made less often, so that it never takes more than about a hundredth of
    // the main thread, which also ticks the show.
    ShowFileProbe m_files;
    QElapsedTimer m_filesProbed;
    qint64 m_filesGapMs = 0;
    QTimer m_checkTimer;
    QTimer m_reofferTimer;
    QTimer m_pinTimer;
    bool m_pairingOpen = false;
};

} // namespace km::ui
