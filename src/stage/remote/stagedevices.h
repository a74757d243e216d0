#pragma once
// The phones and tablets paired with this player as remotes: id, name, role, signing secret and
// the highest command counter each has used, kept in "stage-devices.json" in the stage app's
// state folder (so every show has its own). Also this player's id and its current pairing PIN.
//
// Counters guard against replays, also across a restart: every accepted counter marks the
// registry dirty, and the server saves a dirty registry at most once a heartbeat and when it
// stops. The file holds every secret, so it is owner-only from the moment it exists.
//
// Threading: a plain value owned by the LAN remote server and used on its thread only.

#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace km {

const QString &stageRoleOperator();
const QString &stageRoleBand();
// Exactly "band" gives "band"; everything else "operator".
QString parseStageRole(const QString &text);

struct StageDevice {
    QString deviceId; // empty: no device
    QString name;
    QString role;
    QString secret; // 43 base64url characters; the HMAC key is this text's bytes
    qint64 counter = 0;
    qint64 pairedMs = 0;
    qint64 lastSeenMs = 0;
    QString client;
    QString pairedBy;
    QString address;
};

// A one-use QR pairing offer: what the pairing link carries, and until when it holds.
struct StageQrOffer {
    QString token;  // 22 base64url characters
    QString secret; // 43 base64url characters
    QString role;
    qint64 expiryMs = 0;
    bool used = false;
};

// What a pairing offer gives the screens: its links, and whether its QR picture was written.
struct StagePairingOffer {
    QStringList urls;
    bool qrWritten = false;
    QString error;
};

// One open PIN key exchange: the player's half, waiting for the phone's proof.
struct StagePinExchange {
    QString nonceText; // base64url of nonce, 22 characters
    QByteArray nonce;  // 16 random bytes
    QByteArray serverPrivateKey;
    QByteArray clientPublicKey;
    qint64 expiryMs = 0;
};

struct StagePinHello {
    bool ok = false;
    int status = 0;
    QString error;
    QString serverPublicKey; // base64url
    QString nonceText;
    qint64 expiryMs = 0;
};

struct StagePinResult {
    bool ok = false;
    int status = 0;
    QString error;
    StageDevice device;
    QString secretWrapped;
    QString tag;
};

struct StagePinTry {
    QString address;
    qint64 atMs = 0;
};

// What the screens show for PIN pairing: the PIN (empty when there is none to show), how long it
// still starts key exchanges, and whether wrong PINs have locked PIN pairing, which the screens
// must say rather than show a blank.
struct StageShownPin {
    QString pin;
    qint64 leftMs = 0;
    bool locked = false;
};

class StageDeviceRegistry {
public:
    static constexpr int kMaxDevices = 16;
    // How long a PIN starts key exchanges after it was made.
    static constexpr qint64 kPinLifeMs = 300000;
    // Larger files are not read: sixteen devices take a few kilobytes.
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;
    // Wrong PINs taken before PIN pairing locks: the next one locks it until a new PIN.
    static constexpr int kWrongPinsAllowed = 4;

    QString path;
    QString warning;
    QString playerId;
    QString pin;
    qint64 pinMadeMs = 0;
    int wrongPins = 0;

    // Reads "stage-devices.json" from folder (made when missing); keeps the player id and PIN
    // of an earlier load. A file that is not a devices object is set aside as ".broken".
    void load(const QString &folder, qint64 now);
    // True when written (or when there is no path); false with *error (when given) otherwise,
    // the old file left as it was. A successful save clears the dirty mark.
    bool save(QString *error = nullptr);
    // Saves only when something changed since the last save.
    bool saveIfDirty(QString *error = nullptr);
    bool isDirty() const { return m_dirty; }
    void markDirty() { m_dirty = true; }

    StageDevice findDevice(const QString &deviceId) const;
    qint64 counterOf(const QString &deviceId) const;
    // True, storing the counter and the time, only for a known device and a counter above
    // the stored one.
    bool acceptCounter(const QString &deviceId, qint64 counter, qint64 now);
    void noteSeen(const QString &deviceId, qint64 now, const QString &address);
    bool renameDevice(const QString &deviceId, const QString &newName);
    // The same without saving at once: the change rides with the next throttled save.
    bool renameDeviceLater(const QString &deviceId, const QString &newName);
    bool revokeDevice(const QString &deviceId);
    int revokeAll();
    // Drops the device silent longest while sixteen are held, then appends; does not save.
    void addDevice(const StageDevice &device);
    QString newDeviceId() const;
    // A new PIN; clears the wrong-PIN count and the recorded tries.
    QString newPin(qint64 now);
    // True once more wrong PINs than allowed came since the last new PIN or success.
    bool pinLocked() const { return wrongPins > kWrongPinsAllowed; }
    // The PIN to show, or empty while PIN pairing is locked by wrong proofs.
    QString shownPin() const { return pinLocked() ? QString() : pin; }
    // How long the PIN still starts key exchanges at now; 0 when it has run out or there is none.
    qint64 pinLeftMs(qint64 now) const
    {
        return pin.isEmpty() ? 0 : std::max<qint64>(0, kPinLifeMs - (now - pinMadeMs));
    }

    // Pairing by QR: a one-use offer for a role, claimed by its token.
    StageQrOffer offer(const QString &role, qint64 now, qint64 lifeMs);
    StageDevice claimOffer(const QString &token, const QString &name, const QString &client, const QString &address,
                           qint64 now, QString *error = nullptr, int *status = nullptr);
    // Pairing by PIN: the player's half of the key exchange, then the phone's proof.
    StagePinHello pinHello(const QString &clientKeyText, qint64 now);
    StagePinResult pinFinish(const QString &nonceText, const QString &proof, const QString &name, const QString &role,
                             const QString &address, qint64 now);
    bool allowPinTry(const QString &address, qint64 now) const;
    void notePinTry(const QString &address, qint64 now);
    // Drops used and expired offers, expired exchanges and tries older than a minute.
    void prune(qint64 now);
    int offerCount() const { return int(m_offers.size()); }
    int pinExchangeCount() const { return int(m_pinExchanges.size()); }
    // A list of its own, for the host's other threads: this thread writes its own in place once
    // it holds it alone, and Qt's check for that does not wait for another thread's last read
    // of a shared copy.
    QList<StageDevice> devices() const
    {
        QList<StageDevice> own = m_devices;
        own.detach();
        return own;
    }
    int deviceCount() const { return int(m_devices.size()); }

    static QString cleanName(const QString &name, const QString &fallback);

private:
    int indexOf(const QString &deviceId) const;
    QList<StageDevice> m_devices;
    QList<StageQrOffer> m_offers;
    QList<StagePinExchange> m_pinExchanges;
    QList<StagePinTry> m_pinTries;
    bool m_dirty = false;
};

} // namespace km
