/*
 * Turns the list of paired players into JSON text and back, and decides what becomes of a file
 * that cannot be used. Reading goes from checks on the file, through the parser, to one record per
 * array element, of which just the usable ones are kept. Damaged content is moved out of the way,
 * whereas a file that cannot be opened stays where it is. The caller has to look at the outcome
 * and at setAside before it writes to the same path.
 */
#include "ui/stageremotestore.h"

#include "platform/durablefile.h"
#include "stage/stagejson.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <limits>

namespace km::ui {

namespace {

// A number cut toward zero to 64 bits; 0 for anything that is not a finite number.
qint64 readWhole(const StageJson &value)
{
    // A number beyond 64 bits is held at the nearest limit: 1e300 becomes the largest qint64 and
    // -1e300 the smallest. Falling to 0 instead would put a signing counter below values already
    // used.
    qint64 whole = 0;
    if (value.toWholeNumber(&whole))
        return whole;
    if (value.kind != StageJson::Number || !std::isfinite(value.number))
        return 0;
    return value.number > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}


// Nothing is rejected here: a member that is missing leaves an empty or zero field, and
// isUsableRemote decides afterwards.
StageRemoteDevice deviceFrom(const StageJson &object)
{
    StageRemoteDevice device;
    device.playerId = object.value(QStringLiteral("player_id")).toString();
    device.name = object.value(QStringLiteral("name")).toString();
    device.show = object.value(QStringLiteral("show")).toString();
    device.address = object.value(QStringLiteral("address")).toString();
    device.port = object.value(QStringLiteral("port")).toInt(0);
    device.deviceId = object.value(QStringLiteral("device_id")).toString();
    device.secret = object.value(QStringLiteral("secret")).toString();
    device.role = object.value(QStringLiteral("role")).toString();
    device.counter = readWhole(object.value(QStringLiteral("counter")));
    device.lastSeenMs = readWhole(object.value(QStringLiteral("last_seen_ms")));
    return device;
}

// The keys must stay the same as in deviceFrom; a field added to one but not the other is lost at
// the next restart.
StageJson objectFrom(const StageRemoteDevice &device)
{
    StageJson object = StageJson::makeObject();
    object.insert(QStringLiteral("player_id"), device.playerId);
    object.insert(QStringLiteral("name"), device.name);
    object.insert(QStringLiteral("show"), device.show);
    object.insert(QStringLiteral("address"), device.address);
    object.insert(QStringLiteral("port"), StageJson(qint64(device.port)));
    object.insert(QStringLiteral("device_id"), device.deviceId);
    object.insert(QStringLiteral("secret"), device.secret);
    object.insert(QStringLiteral("role"), device.role);
    object.insert(QStringLiteral("counter"), StageJson(device.counter));
    object.insert(QStringLiteral("last_seen_ms"), StageJson(device.lastSeenMs));
    return object;
}

RemotePlayersRead setAside(const QString &path, const QString &reason)
{
    RemotePlayersRead read;
    read.outcome = RemotePlayersRead::Outcome::Broken;
    read.reason = reason;
    QString why;
    read.brokenPath = brokenPathFor(path);
    // The moved file still holds secrets, hence owner-only. If the move fails, its error replaces
    // the first reason, since that is what now keeps the list from being saved.
    read.setAside = setAsideAsBroken(path, &why, FileAccess::OwnerOnly);
    if (!read.setAside)
        read.reason = why;
    return read;
}

} // namespace

bool isUsableRemote(const StageRemoteDevice &device)
{
    // The player id, name and role are not required.
    return !device.address.isEmpty() && device.port > 0 && !device.deviceId.isEmpty() && !device.secret.isEmpty();
}

RemotePlayersRead readRemotePlayers(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links, so a link to nowhere looks like a missing file. Asking isSymLink as
    // well sends it on to be set aside, instead of being reported as an empty list.
    if (!info.exists() && !info.isSymLink())
        return {};
    if (!info.isFile())
        return setAside(path, QStringLiteral("it is not a regular file"));
    if (info.size() > kMaxRemotePlayersFileBytes)
        return setAside(path, QStringLiteral("it is larger than a megabyte"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Unreadable is not damaged: leave it, and keep from writing over it.
        RemotePlayersRead read;
        // Broken with setAside left false is the sign that the caller must not write to this path.
        read.outcome = RemotePlayersRead::Outcome::Broken;
        read.reason = file.errorString();
        return read;
    }
    QString parseError;
    // Bounded again, as the file may have grown since its size was taken.
    const StageJson document = StageJson::parse(file.read(kMaxRemotePlayersFileBytes + 1), &parseError);
    // Closed before any set-aside below, because Windows does not rename a file that is held open.
    file.close();
    // parseError is empty when the text is valid JSON of another kind, such as "[]".
    if (!document.isObject())
        return setAside(path, parseError.isEmpty() ? QStringLiteral("it is not a JSON object") : parseError);
    const StageJson &list = document.value(QStringLiteral("players"));
    if (!list.isArray())
        return setAside(path, QStringLiteral("its \"players\" is not a list"));

    RemotePlayersRead read;
    read.outcome = RemotePlayersRead::Outcome::Read;
    for (const StageJson &element : list.items) {
        // The limit counts kept records: with 10 unusable ones in front, 266 elements still give
        // 256 players.
        if (read.players.size() >= kMaxRemotePlayers)
            break;
        const StageRemoteDevice device = deviceFrom(element);
        if (isUsableRemote(device))
            read.players.append(device);
    }
    return read;
}

QByteArray remotePlayersText(const QList<StageRemoteDevice> &players)
{
    StageJson document = StageJson::makeObject();
    // The reader does not look at "v", so raising it alone does not keep this code from reading a
    // new layout.
    document.insert(QStringLiteral("v"), StageJson(qint64(1)));
    StageJson list = StageJson::makeArray();
    for (const StageRemoteDevice &device : players)
        list.append(objectFrom(device));
    document.insert(QStringLiteral("players"), list);
    QByteArray text = document.toIndentedJson();
    text += '\n';
    return text;
}

bool writeRemotePlayers(const QString &path, const QList<StageRemoteDevice> &players, QString *error)
{
    const QByteArray text = remotePlayersText(players);
    // The file holds every secret: owner-only before its first byte.
    return writeFileDurably(path, text, error, FileAccess::OwnerOnly);
}

} // namespace km::ui
