#include "ui/stagecontroller.h"

#include "ui/uicore/showsfolder.h"
#include "ui/uicore/stagestatus.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QThread>
#include <QUrl>

#include <algorithm>

// Shows on the screens: the list of shows this machine has, with the one that plays marked,
// and bringing a picked or dropped show into the shows folder on a thread of its own, so the
// screens and the show keep running while a large show is unpacked.

namespace km::ui {

namespace {

// A "file:" URL as its local path; anything else trimmed as it is.
QString localPath(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(trimmed);
        if (url.isLocalFile())
            return url.toLocalFile();
    }
    return trimmed;
}

QString cleanAbsolute(const QString &path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// What the shows list is read from: the shows folder and, with a show playing, the folder it
// sits in and the show itself.
QStringList showFolders(const QString &showsFolder, const QString &current)
{
    QStringList folders {showsFolder};
    if (!current.isEmpty())
        folders << QFileInfo(current).absolutePath() << current;
    return folders;
}

// The shows of the folders for the list. Reading a show folder opens it, so for a large rig
// this is work for a thread other than the screens'. A full shows folder fills the list before
// the playing show is reached; the list would then leave out the one show that is on stage,
// so it takes the last row's place.
QList<ShowEntry> listShows(const QStringList &folders, const QString &current)
{
    QList<ShowEntry> entries = scanShows(folders);
    if (current.isEmpty() || entries.size() < kShowListMax || !isShowPath(current))
        return entries;
    const QString currentClean = cleanAbsolute(current);
    const bool listed = std::any_of(entries.cbegin(), entries.cend(),
                                    [&](const ShowEntry &entry) { return cleanAbsolute(entry.folder) == currentClean; });
    if (!listed)
        entries.last() = readShowEntry(current);
    return entries;
}

} // namespace

QString StageController::iPadShowsSentence() const { return iPadShowsText(int(m_shows.size())); }

QVariantList StageController::shows() const { return m_shows; }

QString StageController::showsFolder() const
{
    if (!m_editedSetup.showsFolder.trimmed().isEmpty())
        return m_editedSetup.showsFolder;
    return defaultShowsFolder();
}

void StageController::setShowsFolder(const QString &folder)
{
    const QString path = localPath(folder);
    if (path == m_editedSetup.showsFolder)
        return;
    m_editedSetup.showsFolder = path;
    rescanShows(false);
    emit setupChanged();
}

QString StageController::takenShowName() const { return m_takenShowName; }

QString StageController::takenShowFolder() const { return m_takenShowFolder; }

void StageController::clearTakenShow()
{
    if (m_takenShowName.isEmpty() && m_takenShowFolder.isEmpty())
        return;
    m_takenShowName.clear();
    m_takenShowFolder.clear();
    emit takenShowChanged();
}

QString StageController::currentShowPath() const
{
    if (m_wiring.showFolder.trimmed().isEmpty())
        return {};
    return m_runningSetup.showFolder.trimmed().isEmpty() ? m_wiring.showFolder : m_runningSetup.showFolder;
}

void StageController::rescanShows(bool say)
{
    const QString current = currentShowPath();
    showEntries(listShows(showFolders(showsFolder(), current), current));
    if (say)
        noteActivity(showsCountText(int(m_shows.size())));
}

void StageController::showEntries(const QList<ShowEntry> &entries)
{
    const QString current = currentShowPath();
    // The playing show is matched as the file system names it: letter case counts here.
    const QString currentClean = current.isEmpty() ? QString() : cleanAbsolute(current);
    m_shows.clear();
    for (const ShowEntry &entry : entries) {
        m_shows.append(QVariantMap {
            {QStringLiteral("name"), entry.name},
            {QStringLiteral("subtitle"), showSubtitle(entry)},
            {QStringLiteral("folder"), entry.folder},
            {QStringLiteral("opens"), entry.opens},
            {QStringLiteral("loaded"), !currentClean.isEmpty() && cleanAbsolute(entry.folder) == currentClean},
        });
    }
    emit showsChanged();
}

void StageController::lookAgain() { rescanShows(true); }

void StageController::takeShow(const QString &path)
{
    const QString source = localPath(path);
    if (source.trimmed().isEmpty())
        return;
    if (m_importing) {
        noteActivity(QStringLiteral("Still bringing the last one in."));
        return;
    }
    if (!isShowPath(source)) {
        noteActivity(QStringLiteral("That is not a show: a show is a .obshow file, or a folder with bundle.json in it."));
        return;
    }
    m_importing = true;
    noteActivity(QStringLiteral("Bringing %1 in...").arg(QFileInfo(QDir::cleanPath(source)).fileName()));
    const QString into = showsFolder();

    // The body works on its own copies and hands the result back as a queued call; the
    // destructor waits for the body, and a call still queued then dies with the controller.
    // The list is read again there too: reading a show for it opens the show, which for a large
    // rig takes longer than a beat of the main thread.
    const QString current = currentShowPath();
    const QStringList folders = showFolders(into, current);
    QThread *thread = QThread::create([source, into, folders, current, receiver = this] {
        const ImportResult result = importShow(source, into);
        const QList<ShowEntry> entries = listShows(folders, current);
        QMetaObject::invokeMethod(
            receiver, [receiver, result, entries] { receiver->takeShowResult(result, entries); }, Qt::QueuedConnection);
    });
    m_importThread = thread;
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
}

void StageController::takeShowResult(const ImportResult &result, const QList<ShowEntry> &entries)
{
    m_importing = false;
    noteActivity(result.message);
    showEntries(entries);
    if (!result.ok)
        return;
    m_takenShowName = result.name;
    m_takenShowFolder = result.folder;
    emit takenShowChanged();
    emit showTaken(result.name, result.folder);
}

} // namespace km::ui
