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
};

class StageDeviceRegistry {
public:
    static constexpr int kMaxDevices = 16;
    // Larger files are not read: sixteen devices take a few kilobytes.
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;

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

    StageDevice findDevice(const QString &deviceId) const;
    qint64 counterOf(const QString &deviceId) const;
    // True, storing the counter and the time, only for a known device and a counter above
    // the stored one.
    bool acceptCounter(const QString &deviceId, qint64 counter, qint64 now);
    void noteSeen(const QString &deviceId, qint64 now, const QString &address);
    bool renameDevice(const QString &deviceId, const QString &newName);
    bool revokeDevice(const QString &deviceId);
    int revokeAll();
    // Drops the device silent longest while sixteen are held, then appends; does not save.
    void addDevice(const StageDevice &device);
    QString newDeviceId() const;
    QString newPin(qint64 now);
    QList<StageDevice> devices() const { return m_devices; }
    int deviceCount() const { return int(m_devices.size()); }

    static QString cleanName(const QString &name, const QString &fallback);

private:
    int indexOf(const QString &deviceId) const;
    QList<StageDevice> m_devices;
    bool m_dirty = false;
};

} // namespace km
