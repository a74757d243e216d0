// Opens arbitrary show folders: the input up to the first byte 0x01 is the folder's
// bundle.json, the rest names empty files to make inside the folder (one per line, inside the
// folder only), so that the check's look at the disk is reached too. Each input gets a scratch
// folder of its own, removed after. Checks: opening reads and never writes the folder; an
// opened show's warnings are the show check's; the bundle written back by our writer opens the
// same way with the same warnings.

#include "fuzzsupport.h"

#include "show/json.h"
#include "show/loadshow.h"
#include "show/showcheck.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <cstddef>
#include <cstdint>

using km::fuzz::require;

namespace {

// Every path below the folder with its size, sorted.
QStringList listing(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        entries << path.mid(folder.size()) + QLatin1Char(' ') + QString::number(it.fileInfo().size());
    }
    entries.sort();
    return entries;
}

void makeFolder(const QString &folder, const QByteArray &bundle, const QList<QByteArray> &names)
{
    QDir().mkpath(folder);
    QFile out(folder + QStringLiteral("/bundle.json"));
    require(out.open(QIODevice::WriteOnly) && out.write(bundle) == bundle.size());
    out.close();
    for (const QByteArray &name : names) {
        const QString relative = QString::fromUtf8(name);
        if (relative.isEmpty() || !km::isInsideBundlePath(relative) || relative.size() > 200)
            continue;
        const QString path = QDir::cleanPath(folder + QLatin1Char('/') + relative);
        if (!path.startsWith(folder + QLatin1Char('/')) || path == folder + QStringLiteral("/bundle.json"))
            continue;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile touch(path);
        (void)touch.open(QIODevice::WriteOnly);
    }
}

QStringList relativeTexts(const QStringList &texts, const QString &folder)
{
    QStringList out;
    for (QString text : texts)
        out << text.replace(folder, QStringLiteral("<show>"));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    km::fuzz::silence();
    const km::fuzz::TwoParts input = km::fuzz::splitInput(data, size);
    const QByteArray &bundle = input.first;
    const QList<QByteArray> names = input.hasRest ? input.rest.split('\n') : QList<QByteArray>();

    const km::fuzz::Scratch scratch;
    const QString first = scratch.file(QStringLiteral("first"));
    makeFolder(first, bundle, names);
    const QStringList before = listing(first);
    const km::LoadedShow loaded = km::loadShow(first);
    require(listing(first) == before);
    require(loaded.folder == first);
    if (!loaded.ok) {
        require(loaded.messages.size() == 1 && !loaded.messages.first().isEmpty());
        return 0;
    }
    require(loaded.messages == km::checkShow(loaded.show, first));

    // Saved by our writer and opened again: the same show.
    const km::JsonValue root = km::parseJson(bundle);
    require(root.isObject());
    const QString second = scratch.file(QStringLiteral("secnd"));
    makeFolder(second, km::writeJson(root), names);
    const km::LoadedShow reloaded = km::loadShow(second);
    require(reloaded.ok && reloaded.show.stageApp.usable == loaded.show.stageApp.usable);
    require(relativeTexts(reloaded.messages, second) == relativeTexts(loaded.messages, first));
    return 0;
}
