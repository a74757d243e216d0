#pragma once
// This machine's side of its pairings with other players: one record per player it may drive
// (how to reach it, the device id and secret that player issued, the role it granted and the
// highest signing counter used with it), and the file "stage-remotes.json" that keeps the list
// across restarts.
//
// The file holds device secrets, so it is owner-only (0600) from the moment it exists, and an
// older file of another mode becomes owner-only at its next save. A file that cannot be read
// as a list of players is never overwritten: it is set aside as "stage-remotes.json.broken".
//
// Threading: plain values and stateless functions; the directory of remote players calls them
// on the main thread. Different paths may be used on different threads at once.

#include <QList>
#include <QMetaType>
#include <QString>

namespace km::ui {

struct StageRemoteDevice {
    QString playerId; // "at-<address>" when the player gave no id
    QString name;
    QString show;
    QString address;
    int port = 0;
    QString deviceId;
    QString secret; // 43 base64url characters
    QString role;
    qint64 counter = 0;
    qint64 lastSeenMs = 0; // milliseconds since the epoch

    bool operator==(const StageRemoteDevice &other) const = default;
};

// An address, a port above 0, a device id and a secret: enough to drive that player.
bool isUsableRemote(const StageRemoteDevice &device);

inline constexpr char kRemotePlayersFileName[] = "stage-remotes.json";
// The file holds a handful of players; anything larger is not a file of ours.
inline constexpr qint64 kMaxRemotePlayersFileBytes = 1024 * 1024;
inline constexpr int kMaxRemotePlayers = 256;

struct RemotePlayersRead {
    enum class Outcome {
        Missing, // no file yet: an empty list
        Read,    // players holds the usable records, in file order
        Broken,  // not a players file: set aside (see brokenPath and setAside)
    };
    Outcome outcome = Outcome::Missing;
    QList<StageRemoteDevice> players;
    QString brokenPath;
    bool setAside = false;
    QString reason; // what was wrong with a broken file, or why it could not be set aside
};

// Reads the file at path. A broken one (not JSON, not an object, "players" missing or not an
// array, not a regular file, or larger than the limit) is renamed to path + ".broken",
// replacing an older one, and made owner-only; when that rename fails, setAside is false and
// the caller must not write over the file.
RemotePlayersRead readRemotePlayers(const QString &path);

// The file's text: {"v": 1, "players": [...]} indented, members in record order, a line feed
// at the end.
QByteArray remotePlayersText(const QList<StageRemoteDevice> &players);

// Writes the list through a temporary file that is owner-only before the first byte; the old
// file stays whole when any step fails, and *error says why.
bool writeRemotePlayers(const QString &path, const QList<StageRemoteDevice> &players, QString *error = nullptr);

} // namespace km::ui

Q_DECLARE_METATYPE(km::ui::StageRemoteDevice)
