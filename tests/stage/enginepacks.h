#pragma once
// Engine packs made at test time: a folder with files and a "pack.json" written from a list
// of entries, and a pack that holds a copy of a program as the engine.

#include "platform/enginepackinfo.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace km::test {

inline QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QJsonObject packEntry(const QString &path, const QString &sha256)
{
    return QJsonObject {{QStringLiteral("path"), path}, {QStringLiteral("sha256"), sha256}};
}

// The manifest of a pack that passes, listing files.
inline QJsonObject goodManifest(const QJsonArray &files)
{
    return QJsonObject {{QStringLiteral("pack"), QStringLiteral("kelmarra.web")},
                        {QStringLiteral("version"), QStringLiteral("1.4.0")},
                        {QStringLiteral("proto"), 1},
                        {QStringLiteral("engine"), QStringLiteral("kelmarra-web")},
                        {QStringLiteral("engine_version"), QStringLiteral("1.4.0")},
                        {QStringLiteral("platform"), QString::fromLatin1(km::kEnginePlatform)},
                        {QStringLiteral("built"), QStringLiteral("today")},
                        {QStringLiteral("files"), files},
                        {QStringLiteral("licences"), QJsonArray {}}};
}

inline bool writeManifest(const QString &folder, const QJsonObject &manifest)
{
    return writeBytes(QDir(folder).filePath(QStringLiteral("pack.json")), QJsonDocument(manifest).toJson());
}

// A pack in folder whose engine program is a copy of program (made executable).
inline bool makeProgramPack(const QString &folder, const QString &program)
{
    QFile source(program);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = source.readAll();
    const QString name = QString::fromLatin1(km::kEngineProgram);
    const QString target = QDir(folder).filePath(name);
    QFile::remove(target);
    if (!writeBytes(target, bytes))
        return false;
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return writeManifest(folder, goodManifest(QJsonArray {packEntry(name, sha256Hex(bytes))}));
}

} // namespace km::test
