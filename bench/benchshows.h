#pragma once
// The shows the shows-folder benchmarks work on: a 300 MB show folder and copies of the demo
// show, made once into a folder of /tmp and reused by later runs.

#include "show/loadshow.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QString>

namespace km::bench {

constexpr int kMediaFiles = 11;
constexpr qint64 kMediaSize = 27 * 1024 * 1024;
constexpr int kSmallFiles = 200;

inline bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

inline qint64 treeBytes(const QString &folder)
{
    qint64 total = 0;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries)
        total += entry.isDir() ? treeBytes(entry.absoluteFilePath()) : entry.size();
    return total;
}

// A 300 MB show folder at big: media clips, a few hundred small assets in nested folders,
// and a bundle. Made once; a later run finds it in place.
inline bool makeBigShow(const QString &big)
{
    if (treeBytes(big) >= kMediaFiles * kMediaSize)
        return true;
    QDir(big).removeRecursively();
    if (!QDir().mkpath(big + QStringLiteral("/assets/video")) || !writeFile(big + QStringLiteral("/bundle.json"), "{}"))
        return false;
    QRandomGenerator random(42);
    QByteArray media(kMediaSize, Qt::Uninitialized);
    for (int i = 0; i < kMediaFiles; ++i) {
        random.fillRange(reinterpret_cast<quint32 *>(media.data()), media.size() / 4);
        if (!writeFile(big + QStringLiteral("/assets/video/clip-%1.mp4").arg(i), media))
            return false;
    }
    QByteArray small(16 * 1024, 'x');
    for (int i = 0; i < kSmallFiles; ++i) {
        const QString folder = big + QStringLiteral("/assets/images/set-%1/part-%2").arg(i % 10).arg(i % 3);
        if (!QDir().mkpath(folder) || !writeFile(folder + QStringLiteral("/image-%1.png").arg(i), small))
            return false;
    }
    return true;
}

inline bool copyDemoTree(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    const QFileInfoList entries = QDir(from).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isDir() ? !copyDemoTree(entry.absoluteFilePath(), target) : !QFile::copy(entry.absoluteFilePath(), target))
            return false;
    }
    return true;
}

// Copies of the demo show, "Demo 00" upwards, in the folder shows; made once.
inline bool makeDemoShows(const QString &shows, int copies)
{
    const QString demo = QStringLiteral(KM_SOURCE_DIR "/demo/Demo Night at The Anchor");
    for (int i = 0; i < copies; ++i) {
        const QString target = shows + QStringLiteral("/Demo %1").arg(i, 2, 10, QLatin1Char('0'));
        if (QFileInfo(target + QStringLiteral("/bundle.json")).isFile())
            continue;
        QDir(target).removeRecursively();
        if (!copyDemoTree(demo, target))
            return false;
    }
    return km::loadShow(shows + QStringLiteral("/Demo 00")).ok;
}

} // namespace km::bench
