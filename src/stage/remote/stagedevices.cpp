/*
 * Keeps the list of paired remotes in memory and mirrors it to a JSON file. Loading fills the
 * list, lookups go by device id, and a change sets a dirty flag that a successful save clears.
 * Pairing, revoking and renaming edit the list, while signed frames advance a per-device counter
 * that refuses repeats. Some edits write the file at once; the frequent ones only mark it dirty
 * and leave the write to saveIfDirty. With no folder given, the same code runs purely in memory.
 */
#include "stage/remote/stagedevices.h"

#include "platform/durablefile.h"

#include "stage/remote/stagesigning.h"
#include "stage/stagejson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace km {

namespace {

constexpr char kFileName[] = "stage-devices.json";

// Two digits per byte: 2 bytes give the prefix plus four uppercase hex digits, 4 bytes give eight.
QString hexId(const char *prefix, int bytes)
{
    return QLatin1String(prefix) + QString::fromLatin1(randomBytes(bytes).toHex().toUpper());
}

// A whole number that fits a counter; false for NaN, infinities and anything out of range,
// whose cast would be undefined.
bool readTime(const StageJson &value, qint64 *out)
{
    // A missing field, or one that is not a number, reads as 0 and the entry is kept; only a
    // number that does not fit makes load drop the entry.
    if (value.kind == StageJson::Undefined) {
        *out = 0;
        return true;
    }
    if (value.kind != StageJson::Number) {
        *out = 0;
        return true;
    }
    return value.toWholeNumber(out);
}

// The keys here must match the ones load reads, or the field comes back empty or 0 after a
// restart.
StageJson deviceObject(const StageDevice &device)
{
    StageJson object = StageJson::makeObject();
    object.insert(QStringLiteral("device_id"), device.deviceId);
    object.insert(QStringLiteral("name"), device.name);
    object.insert(QStringLiteral("role"), device.role);
    object.insert(QStringLiteral("secret"), device.secret);
    object.insert(QStringLiteral("counter"), StageJson(device.counter));
    object.insert(QStringLiteral("paired_ms"), StageJson(device.pairedMs));
    object.insert(QStringLiteral("last_seen_ms"), StageJson(device.lastSeenMs));
    object.insert(QStringLiteral("client"), device.client);
    object.insert(QStringLiteral("paired_by"), device.pairedBy);
    object.insert(QStringLiteral("address"), device.address);
    return object;
}

} // namespace

const QString &stageRoleOperator()
{
    static const QString role = QStringLiteral("operator");
    return role;
}

const QString &stageRoleBand()
{
    static const QString role = QStringLiteral("band");
    return role;
}

QString parseStageRole(const QString &text)
{
    return text == stageRoleBand() ? stageRoleBand() : stageRoleOperator();
}

// Starts the list afresh, but an id or PIN already held survives a second load. Both are made
// before the folder check, so a registry without a folder has them too.
void StageDeviceRegistry::load(const QString &folder, qint64 now)
{
    warning.clear();
    m_devices.clear();
    // An empty path is what tells save there is nowhere to write, so it stays empty until a folder
    // is known.
    path.clear();
    m_dirty = false;
    if (playerId.isEmpty())
        playerId = hexId("plr-", 2);
    if (pin.isEmpty())
        newPin(now);
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    path = QFileInfo(QDir(folder).filePath(QLatin1String(kFileName))).absoluteFilePath();
    const QFileInfo info(path);
    if (!info.exists())
        return;

    QFile file(path);
    QString readError;
    if (!info.isFile())
        readError = QStringLiteral("it is not a regular file");
    else if (info.size() > kMaxFileBytes)
        readError = QStringLiteral("it is larger than a megabyte");
    else if (!file.open(QIODevice::ReadOnly))
        readError = file.errorString();
    if (!readError.isEmpty()) {
        warning = QStringLiteral("the paired remotes could not be read (%1); nothing was lost, but every remote has to "
                                 "scan the QR again")
                      .arg(readError);
        return;
    }
    // The read is bounded as well as the size check above, in case the file has grown in between.
    const StageJson document = StageJson::parse(file.read(kMaxFileBytes + 1));
    file.close();
    const StageJson &list = document.value(QStringLiteral("devices"));
    if (!document.isObject() || !list.isArray()) {
        QString why;
        const QString broken = brokenPathFor(path);
        if (setAsideAsBroken(path, &why, FileAccess::OwnerOnly))
            warning = QStringLiteral("the paired remotes file could not be read and was set aside as %1; every remote "
                                     "has to scan the QR again")
                          .arg(QFileInfo(broken).fileName());
        else
            warning = QStringLiteral("the paired remotes file could not be read, nor set aside (%1); every remote has "
                                     "to scan the QR again, and the next pairing replaces that file")
                          .arg(why);
        return;
    }
    const StageJson &id = document.value(QStringLiteral("player_id"));
    // The stored id replaces the one just generated, so the player keeps its identity across
    // restarts.
    if (id.kind == StageJson::String && !id.text.isEmpty())
        playerId = id.text;
    for (const StageJson &entry : list.items) {
        if (m_devices.size() >= kMaxDevices)
            break;
        if (!entry.isObject())
            continue;
        StageDevice device;
        device.deviceId = entry.value(QStringLiteral("device_id")).toString();
        device.name = entry.value(QStringLiteral("name")).toString();
        device.role = parseStageRole(entry.value(QStringLiteral("role")).toString());
        device.secret = entry.value(QStringLiteral("secret")).toString();
        device.client = entry.value(QStringLiteral("client")).toString();
        device.pairedBy = entry.value(QStringLiteral("paired_by")).toString();
        device.address = entry.value(QStringLiteral("address")).toString();
        if (!readTime(entry.value(QStringLiteral("counter")), &device.counter)
            || !readTime(entry.value(QStringLiteral("paired_ms")), &device.pairedMs)
            || !readTime(entry.value(QStringLiteral("last_seen_ms")), &device.lastSeenMs))
            continue;
        // An empty id could never be looked up, since indexOf refuses it, and findDevice uses it
        // to mean "not found". Such an entry is skipped and the rest still load.
        if (device.deviceId.isEmpty() || !isBase64Url(device.secret))
            continue;
        m_devices.append(device);
    }
}

bool StageDeviceRegistry::save(QString *error)
{
    // In-memory registry: nothing to write counts as success, and the flag is cleared so
    // saveIfDirty has nothing to repeat.
    if (path.isEmpty()) {
        m_dirty = false;
        return true;
    }
    StageJson document = StageJson::makeObject();
    document.insert(QStringLiteral("v"), StageJson(qint64(1)));
    document.insert(QStringLiteral("player_id"), playerId);
    StageJson list = StageJson::makeArray();
    for (const StageDevice &device : m_devices)
        list.append(deviceObject(device));
    document.insert(QStringLiteral("devices"), list);

    QByteArray text = document.toIndentedJson();
    if (!text.endsWith('\n'))
        text += '\n';
    // The file holds every secret: owner-only before its first byte.
    if (!writeFileDurably(path, text, error, FileAccess::OwnerOnly))
        return false;
    // Cleared only after the write succeeded; after a failure the flag stays set and the next
    // saveIfDirty tries again.
    m_dirty = false;
    return true;
}

bool StageDeviceRegistry::saveIfDirty(QString *error)
{
    return m_dirty ? save(error) : true;
}

int StageDeviceRegistry::indexOf(const QString &deviceId) const
{
    if (deviceId.isEmpty())
        return -1;
    for (int i = 0; i < m_devices.size(); ++i) {
        if (m_devices[i].deviceId == deviceId)
            return i;
    }
    return -1;
}

// Returns a copy, so changing it does not change the registry. An unknown id gives a default
// device, which callers recognise by its empty deviceId.
StageDevice StageDeviceRegistry::findDevice(const QString &deviceId) const
{
    const int index = indexOf(deviceId);
    return index < 0 ? StageDevice() : m_devices[index];
}

qint64 StageDeviceRegistry::counterOf(const QString &deviceId) const
{
    const int index = indexOf(deviceId);
    return index < 0 ? 0 : m_devices[index].counter;
}

// Counters must strictly rise, though gaps are fine: with 41 stored, 41 is refused and 50
// accepted, after which 45 is refused. Call it only once the signature has been checked, or a
// forged frame could push the counter past the real phone's.
bool StageDeviceRegistry::acceptCounter(const QString &deviceId, qint64 counter, qint64 now)
{
    const int index = indexOf(deviceId);
    if (index < 0 || counter <= m_devices[index].counter)
        return false;
    m_devices[index].counter = counter;
    m_devices[index].lastSeenMs = now;
    m_dirty = true;
    return true;
}

void StageDeviceRegistry::noteSeen(const QString &deviceId, qint64 now, const QString &address)
{
    const int index = indexOf(deviceId);
    if (index < 0)
        return;
    m_devices[index].lastSeenMs = now;
    // An empty address keeps the last known one.
    if (!address.isEmpty())
        m_devices[index].address = address;
    m_dirty = true;
}

// The result says whether the device is known, not whether the write worked; a failed write leaves
// the list dirty.
bool StageDeviceRegistry::renameDevice(const QString &deviceId, const QString &newName)
{
    const int index = indexOf(deviceId);
    if (index < 0)
        return false;
    m_devices[index].name = cleanName(newName, m_devices[index].name);
    m_dirty = true;
    save();
    return true;
}

bool StageDeviceRegistry::renameDeviceLater(const QString &deviceId, const QString &newName)
{
    const int index = indexOf(deviceId);
    if (index < 0)
        return false;
    const QString cleaned = cleanName(newName, m_devices[index].name);
    // Compared after cleaning, so a name that differs only in spacing does not cause a write.
    if (cleaned != m_devices[index].name) {
        m_devices[index].name = cleaned;
        m_dirty = true;
    }
    return true;
}

bool StageDeviceRegistry::revokeDevice(const QString &deviceId)
{
    const int index = indexOf(deviceId);
    if (index < 0)
        return false;
    m_devices.removeAt(index);
    m_dirty = true;
    save();
    return true;
}

int StageDeviceRegistry::revokeAll()
{
    const int count = int(m_devices.size());
    m_devices.clear();
    m_dirty = true;
    save();
    return count;
}

// Makes room by dropping the device heard from longest ago, then appends. It only marks the list
// dirty; the caller has to see to the save.
void StageDeviceRegistry::addDevice(const StageDevice &device)
{
    while (m_devices.size() >= kMaxDevices) {
        int oldest = 0;
        qint64 oldestMs = 0;
        for (int i = 0; i < m_devices.size(); ++i) {
            // A device never seen since pairing is judged by its pairing time. With last-seen
            // times 500, 0 (paired at 300) and 400, the second one goes.
            const qint64 seen = m_devices[i].lastSeenMs > 0 ? m_devices[i].lastSeenMs : m_devices[i].pairedMs;
            if (i == 0 || seen < oldestMs) {
                oldest = i;
                oldestMs = seen;
            }
        }
        m_devices.removeAt(oldest);
    }
    m_devices.append(device);
    m_dirty = true;
}

QString StageDeviceRegistry::newDeviceId() const
{
    // Two bytes allow 65,536 ids, so a clash is possible and is retried; after 64 clashes a longer
    // id is used.
    for (int attempt = 0; attempt < 64; ++attempt) {
        const QString id = hexId("dev-", 2);
        if (indexOf(id) < 0)
            return id;
    }
    return hexId("dev-", 4);
}

QString StageDeviceRegistry::newPin(qint64 now)
{
    pin = makePin();
    pinMadeMs = now;
    // Wrong tries counted against the old PIN do not carry over to the new one.
    wrongPins = 0;
    m_pinTries.clear();
    return pin;
}

QString StageDeviceRegistry::cleanName(const QString &name, const QString &fallback)
{
    // Whitespace is trimmed and collapsed before the cut, so padding does not use up the 32
    // characters: "  Front   desk " becomes "Front desk". A name of only spaces gives the
    // fallback.
    const QString cleaned = name.simplified().left(32);
    return cleaned.isEmpty() ? fallback : cleaned;
}

} // namespace km
