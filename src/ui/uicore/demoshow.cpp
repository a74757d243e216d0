#include "demoshow.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

namespace km::ui {

namespace {

// A demo show with this checksum was shipped by an earlier version, so one found in the
// shows folder counts as placed by the player even when nothing is remembered.
const QByteArray kShippedBefore = QByteArrayLiteral("12a60d924f4c7722546d150fa9ac9bbbe75dbf433d9478dc87fd48977cbcf0de");
const QString kGroup = QStringLiteral("demo");
const QString kKey = QStringLiteral("placed");

QByteArray remembered(QSettings *settings)
{
    if (!settings)
        return QByteArray();
    settings->beginGroup(kGroup);
    const QByteArray value = settings->value(kKey).toByteArray();
    settings->endGroup();
    return value;
}

// Writes only a new checksum: the setup file is saved durably, and a start that rewrote it
// unchanged would wait on the disk before the lights could come up.
void remember(QSettings *settings, const QByteArray &checksum)
{
    if (!settings || remembered(settings) == checksum)
        return;
    settings->beginGroup(kGroup);
    settings->setValue(kKey, checksum);
    settings->endGroup();
    settings->sync();
}

// Copies through a save-file in the target's own folder: the target is only replaced once
// the whole copy is on disk.
bool copyOver(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    char buffer[64 * 1024];
    for (;;) {
        const qint64 got = in.read(buffer, sizeof buffer);
        if (got < 0) {
            out.cancelWriting();
            return false;
        }
        if (got == 0)
            break;
        if (out.write(buffer, got) != got) {
            out.cancelWriting();
            return false;
        }
    }
    return out.commit();
}

} // namespace

QString findDemoShow()
{
    const QDir programFolder(QCoreApplication::applicationDirPath());
    const QString name = QString::fromUtf8(kDemoShowFileName);
    const QString first = programFolder.filePath(name);
    if (QFileInfo::exists(first))
        return first;
    const QString second = QDir::cleanPath(programFolder.filePath(QStringLiteral("../Resources/") + name));
    if (QFileInfo::exists(second))
        return second;
    return first;
}

QByteArray fileSha256Hex(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[64 * 1024];
    for (;;) {
        const qint64 got = file.read(buffer, sizeof buffer);
        if (got < 0)
            return QByteArray();
        if (got == 0)
            break;
        hash.addData(QByteArrayView(buffer, got));
    }
    return hash.result().toHex();
}

QString placeDemoShow(const QString &demoPath, const QString &showsFolder, QSettings *settings)
{
    if (showsFolder.isEmpty() || demoPath.isEmpty() || !QFileInfo::exists(demoPath))
        return QString();
    const QString target = QDir(showsFolder).filePath(QString::fromUtf8(kDemoShowFileName));
    const QByteArray shipped = fileSha256Hex(demoPath);
    if (shipped.isEmpty())
        return QString();
    const QByteArray placed = remembered(settings);

    const bool targetExisted = QFileInfo::exists(target);
    if (targetExisted) {
        const QByteArray present = fileSha256Hex(target);
        if (present == shipped) {
            remember(settings, shipped);
            return QString();
        }
        const bool ours = placed.isEmpty() ? present == kShippedBefore : present == placed;
        if (!ours)
            return QString();
    } else if (!placed.isEmpty()) {
        return QString(); // placed once, deleted since
    }

    if (!QDir().mkpath(showsFolder))
        return QString();
    if (!copyOver(demoPath, target))
        return targetExisted ? QStringLiteral("the demo show could not be replaced")
                             : QStringLiteral("the demo show could not be copied in");
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                      | QFileDevice::WriteUser);
    remember(settings, shipped);
    return targetExisted ? QStringLiteral("the demo show was updated to this version's")
                         : QStringLiteral("demo show added to your Kelmarra folder");
}

} // namespace km::ui
