/*
 * Saves a JSON document with a revision number and rebuilds it after a restart. While open,
 * enqueue turns each change into a journal line and hands it, with the newest whole document, to
 * the writer thread in run, which appends lines in batches and rewrites the state file less often.
 * resume goes the other way: it reads the state file, then applies the journal lines with a higher
 * revision. Replay skips revisions the document already holds, so the journal may overlap it and
 * is not cut when the document is rewritten. archive puts a folder's state aside, and both resume
 * and open call it.
 */
#include "stage/stagepersistence.h"

#include "platform/console.h"
#include "platform/durablefile.h"
#include "show/boundedfile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <climits>

namespace km {

namespace {

constexpr qint64 kMaxStateFileBytes = 16 * 1024 * 1024;
// A journal line holds at most one document of 256 KiB in its compact form, plus the head.
constexpr qint64 kMaxJournalLineBytes = 1024 * 1024;

const QString kStateFile = QStringLiteral("state.json");
const QString kJournalFile = QStringLiteral("state.journal");
const QString kSessionFile = QStringLiteral("session.json");

QString inFolder(const QString &folder, const QString &name)
{
    return QDir(folder).filePath(name);
}

qint64 wallNowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString utcStamp()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

// The largest revision is never resumed: one more change would wrap the counter.
bool usableRev(const StageJson &rev)
{
    return rev.kind == StageJson::Number && rev.toInt(INT_MAX) != INT_MAX;
}

enum class Replay {
    Applied,
    AlreadyIn,  // a change the document already holds: nothing lost
    Unreadable, // a change that is lost, and must be said
};

// A whole journal line's change applied to the document.
Replay replayLine(const QByteArray &line, int currentRev, StageJson &document, int *lineRev)
{
    const StageJson entry = StageJson::parse(line);
    if (entry.kind != StageJson::Object || !usableRev(entry.value(QStringLiteral("rev"))))
        return Replay::Unreadable;
    const int n = entry.value(QStringLiteral("rev")).toInt();
    if (n <= currentRev)
        return Replay::AlreadyIn;
    // "replace" wins when a line has both members. A replacement that is not an object is refused
    // before the document is touched.
    if (entry.contains(QStringLiteral("replace"))) {
        const StageJson &replacement = entry.value(QStringLiteral("replace"));
        if (replacement.kind != StageJson::Object)
            return Replay::Unreadable;
        document = replacement;
    } else if (entry.contains(QStringLiteral("patch"))) {
        // The same rule as the live document: a merge that leaves no Object is no change.
        StageJson merged = StageJson::applyPatch(document, entry.value(QStringLiteral("patch")));
        if (merged.kind != StageJson::Object)
            return Replay::Unreadable;
        document = std::move(merged);
    } else {
        return Replay::Unreadable;
    }
    *lineRev = n;
    // The line's revision is handed back on this path alone, so a skipped or unreadable line
    // leaves the caller's revision and document as they were.
    return Replay::Applied;
}

QString skippedLinesText(int count)
{
    return count == 1 ? QStringLiteral("1 journal line could not be read and was skipped")
                      : QStringLiteral("%1 journal lines could not be read and were skipped").arg(count);
}

} // namespace

StagePersistence::StagePersistence() = default;

StagePersistence::~StagePersistence()
{
    close(false);
}

// Gives a readable part plus 8 hex digits: "My Show!.kms" becomes "my-show--kms-" and the digits.
// The digest covers the whole lower-cased absolute path, so files of one name in different folders
// are told apart, while paths that differ only in case share a folder.
QString StagePersistence::folderNameFor(const QString &showPath)
{
    const QString absolute = QFileInfo(showPath).absoluteFilePath();
    const QString fileName = QFileInfo(absolute).fileName().toLower();
    QString name;
    name.reserve(fileName.size());
    for (const QChar c : fileName) {
        const bool kept = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || c == QLatin1Char('_');
        name.append(kept ? c : QLatin1Char('-'));
    }
    // Every character is plain ASCII by now, so the cut cannot split a surrogate pair. The result
    // is at most 40 + 1 + 8 = 49 characters.
    name.truncate(kFolderNameLength);
    if (name.isEmpty())
        name = QStringLiteral("show");
    const QByteArray digest = QCryptographicHash::hash(absolute.toLower().toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("%1-%2").arg(name, QString::fromLatin1(digest.left(8)));
}

QString StagePersistence::defaultFolder(const QString &showPath)
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty())
        return QString();
    return QDir(base).absoluteFilePath(QStringLiteral("stage/%1").arg(folderNameFor(showPath)));
}

bool StagePersistence::replaceFile(const QString &source, const QString &target)
{
    return replaceFileDurably(source, target);
}

// The line feed comes last because resume uses it to tell a finished line from one cut short. The
// source name goes through StageJson so that quotes or line feeds in it are escaped and cannot
// break the line.
QByteArray StagePersistence::journalLine(int rev, qint64 ts, const QString &sourceName, const StageJson &change,
                                         bool replaces)
{
    QByteArray line;
    line.append("{\"rev\":");
    StageJson(qint64(rev)).appendCompact(line);
    line.append(",\"ts\":");
    StageJson(ts).appendCompact(line);
    line.append(",\"source\":");
    StageJson(sourceName).appendCompact(line);
    line.append(replaces ? ",\"replace\":" : ",\"patch\":");
    change.appendCompact(line);
    line.append("}\n");
    return line;
}

// The state file is moved before the journal is deleted. A stop between the two leaves a journal
// without a state file, which resume ignores and open clears away. The session record is not
// touched.
void StagePersistence::archive(const QString &folder)
{
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return;
    const QString statePath = dir.filePath(kStateFile);
    if (QFileInfo::exists(statePath)) {
        QString id;
        QByteArray bytes;
        QString error;
        if (readBoundedFile(statePath, kMaxStateFileBytes, &bytes, &error))
            id = StageJson::parse(bytes).value(QStringLiteral("session_id")).toString();
        // The archive is named after the session id inside the state file; a file that is too
        // large, unreadable or without an id gets the UTC time instead.
        if (id.isEmpty())
            id = utcStamp();
        // The id was read from a file and becomes part of a file name, so separators and dots must
        // not survive: "a/b.c" turns into "a-b-c".
        for (QChar &c : id) {
            const ushort u = c.unicode();
            const bool asciiKept = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
                || u == '-' || u == '_';
            // Letters and digits outside ASCII are kept. The test works on single UTF-16 units, so
            // a character stored as a surrogate pair becomes two dashes.
            const bool otherKept = u >= 0x80 && c.isLetterOrNumber();
            if (!asciiKept && !otherKept)
                c = QLatin1Char('-');
        }
        const QString archived = dir.filePath(QStringLiteral("state-%1.json").arg(id));
        // An earlier archive of the same session gives way to the newer document.
        QFile::remove(archived);
        replaceFile(statePath, archived);
    }
    QFile::remove(dir.filePath(kJournalFile));
    // QDir::Time sorts the newest first, so with 7 archives those at index 5 and 6, the two
    // oldest, are deleted. The pattern needs the dash and so does not match "state.json".
    const QFileInfoList archives = dir.entryInfoList({QStringLiteral("state-*.json")}, QDir::Files, QDir::Time);
    for (qsizetype i = kArchivesKept; i < archives.size(); ++i)
        QFile::remove(archives.at(i).absoluteFilePath());
}

StageResume StagePersistence::resume(const QString &folder)
{
    return resume(folder, wallNowMs());
}

StageResume StagePersistence::resume(const QString &folder, qint64 nowMs)
{
    StageResume result;
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists() || !QFileInfo::exists(dir.filePath(kStateFile)))
        return result;
    // Only regular files are read: a FIFO or device in their place would block start-up.
    const QFileInfo stateInfo(dir.filePath(kStateFile));
    QByteArray stateBytes;
    QString error;
    const bool stateRead = readBoundedFile(stateInfo.filePath(), kMaxStateFileBytes, &stateBytes, &error);
    // A regular file within the size limit that fails to read, or something that is no regular
    // file, is reported and left in place by this function. An oversize regular file goes on to
    // the check that archives it.
    if (!stateRead && (!stateInfo.isFile() || stateInfo.size() <= kMaxStateFileBytes)) {
        result.messages.append(QStringLiteral("tonight's saved app state could not be read; starting fresh"));
        return result;
    }
    StageJson document; // an oversize file stays unreadable and is put aside below
    if (stateRead)
        document = StageJson::parse(stateBytes);
    if (document.kind != StageJson::Object || !usableRev(document.value(QStringLiteral("rev")))) {
        result.messages.append(
            QStringLiteral("tonight's saved app state was unreadable and has been put aside; starting fresh"));
        archive(folder);
        return result;
    }
    result.sessionId = document.value(QStringLiteral("session_id")).toString();

    QByteArray sessionBytes;
    if (readBoundedFile(dir.filePath(kSessionFile), kMaxStateFileBytes, &sessionBytes, &error)) {
        const StageJson session = StageJson::parse(sessionBytes);
        result.clean = session.value(QStringLiteral("clean")).toBool(false);
        if (!session.value(QStringLiteral("last_ms")).toWholeNumber(&result.lastMs))
            result.lastMs = 0;
    }

    // This is the revision the journal lines are measured against; it rises with each line
    // applied.
    result.rev = document.value(QStringLiteral("rev")).toInt();
    QFile journal(dir.filePath(kJournalFile));
    if (QFileInfo(journal.fileName()).isFile() && journal.open(QIODevice::ReadOnly)) {
        bool skipping = false; // inside an over-long line
        int unreadable = 0;
        // QIODevice::readLine keeps one byte of the buffer for a closing zero, hence the extra
        // byte: one call returns at most kMaxJournalLineBytes.
        QByteArray buffer(kMaxJournalLineBytes + 1, Qt::Uninitialized);
        while (!journal.atEnd()) {
            const qint64 length = journal.readLine(buffer.data(), buffer.size());
            if (length <= 0)
                break;
            const QByteArrayView chunk(buffer.constData(), length);
            const bool terminated = chunk.endsWith('\n');
            // A piece without a line feed, with more of the file to come, belongs to an over-long
            // line. A line of 2.5 MiB arrives as three pieces: the first is counted and starts the
            // skipping, the second is passed over, and the third brings the line feed that ends
            // it.
            if (skipping || (!terminated && !journal.atEnd())) {
                // An over-long line is counted once, at its first piece.
                if (!skipping)
                    ++unreadable;
                skipping = !terminated;
                continue;
            }
            const QByteArray line = chunk.trimmed().toByteArray();
            if (line.isEmpty())
                continue;
            int lineRev = 0;
            const Replay replay = replayLine(line, result.rev, document, &lineRev);
            if (replay == Replay::Applied) {
                ++result.replayed;
                result.rev = lineRev;
            } else if (!terminated && StageJson::parse(line).kind == StageJson::Undefined) {
                // Said only for an unterminated last line that does not parse. A last line that
                // lacks just its line feed is whole and is replayed like the others.
                result.messages.append(QStringLiteral(
                    "the last change in tonight's journal was cut short when the player stopped and has been left out"));
            } else if (replay == Replay::Unreadable) {
                ++unreadable;
            }
        }
        // Said once for the whole journal, not once a line: a damaged file may hold thousands.
        if (unreadable > 0)
            result.messages.append(skippedLinesText(unreadable));
    }
    // A "replace" line swaps in a whole document with whatever "rev" it carries, so the number of
    // the last applied line is written back over it.
    document.insert(QStringLiteral("rev"), StageJson(qint64(result.rev)));
    result.document = document;
    // After an unclean end the state is resumed whatever its age. After a clean one it must be
    // under 8 hours old (28800000 ms): closed 7 hours ago resumes, 9 hours ago does not. A missing
    // session record counts as unclean. The document is filled in either way, so callers must look
    // at this flag.
    result.resumed = !result.clean || (result.lastMs > 0 && nowMs - result.lastMs < kCleanResumeMs);
    return result;
}

bool StagePersistence::open(const QString &folder, const StageJson &sessionRecord, QString *error)
{
    // Opening again ends the running writer first, which saves what was queued for the earlier
    // folder.
    if (m_started)
        close(true);
    if (folder.isEmpty()) {
        if (error)
            *error = QStringLiteral(
                "this machine names nowhere to keep the app's state, so tonight's show will not be resumable");
        return false;
    }
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
        if (error)
            *error = QStringLiteral("the app's state folder could not be made: %1").arg(folder);
        return false;
    }

    // Lines of another session would be replayed over this one's by a later resume. The state
    // is ours when its replay ends in our session (a resumed one, or one restarted since).
    const QDir dir(folder);
    const QString ours = sessionRecord.value(QStringLiteral("session_id")).toString();
    if (QFileInfo::exists(dir.filePath(kStateFile))) {
        const StageResume found = resume(folder);
        // The file is looked for a second time because resume may itself have archived an
        // unreadable one. The id compared is that of the replayed document, since a "replace" line
        // can bring another than the state file holds.
        if (QFileInfo::exists(dir.filePath(kStateFile))
            && found.document.value(QStringLiteral("session_id")).toString() != ours)
            archive(folder);
    } else if (QFileInfo::exists(dir.filePath(kJournalFile))) {
        archive(folder);
    }
    // A line torn by a crash must not swallow this run's first line.
    QFile journal(dir.filePath(kJournalFile));
    // Once the line feed is added, the torn piece is a line of its own, and a later resume counts
    // it among the unreadable lines.
    if (journal.open(QIODevice::ReadOnly) && journal.size() > 0 && journal.seek(journal.size() - 1)) {
        char last = '\n';
        journal.getChar(&last);
        journal.close();
        if (last != '\n')
            appendDurably(journal.fileName(), QByteArray("\n"));
    }

    // These members are set without the lock because the writer does not exist yet; the thread
    // must start after the last of them.
    m_folder = folder;
    m_sessionInfo = sessionRecord;
    m_started = true;
    m_stopRequested = false;
    m_stateWritten = false;
    m_statePending = false;
    m_lines.clear();
    m_failing = false;
    // Tells run whether journal lines may go to disk ahead of the first document.
    m_stateOnDisk = QFileInfo::exists(dir.filePath(kStateFile));
    m_pendingCount.store(0);
    m_busy.store(false);
    // The record says unclean from the start, so a crash at any moment from here on leads to a
    // resume.
    writeSession(false, nullptr);
    m_writer = std::thread([this] { run(); });
    if (error)
        error->clear();
    return true;
}

// Lines pile up but the document is overwritten: ten changes within one gap give ten lines and one
// document. Callers must pass rising revisions, since replay skips a lower one that follows a
// higher, and the document must already hold the change.
void StagePersistence::enqueue(int rev, qint64 ts, const QString &sourceName, const StageJson &change,
                               bool replaces, const StageJson &document)
{
    if (!m_started)
        return;
    QByteArray line = journalLine(rev, ts, sourceName, change, replaces);
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.append(std::move(line));
        m_pendingState = document;
        m_statePending = true;
        const int count = int(m_lines.size());
        m_pendingCount.store(count);
        // The 4096th waiting line sets the flag; run works it out afresh after each round of
        // writes.
        if (count > kBusyLines)
            m_busy.store(true);
    }
    m_wake.notify_one();
}

// Blocks until the writer has made its last attempt. On a persistence that is not open it does
// nothing, so the destructor does not overwrite the flag of an earlier close(true).
void StagePersistence::close(bool clean)
{
    if (!m_started)
        return;
    {
        // Setting the flag under the lock keeps the writer from missing it between testing its
        // condition and going to sleep.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopRequested = true;
    }
    m_wake.notify_one();
    m_writer.join();
    // Comes after the join because the writer also writes this file, with the clean flag false,
    // and would undo the final value.
    writeSession(clean, nullptr);
    m_started = false;
}

// The session record follows each document so that "last_ms" keeps up with the latest save. If the
// record fails, the result is false and run writes the document again too.
bool StagePersistence::writeState(const StageJson &document, QString *error)
{
    if (!writeFileDurably(inFolder(m_folder, kStateFile), document.toIndentedJson(), error))
        return false;
    return writeSession(false, error);
}

bool StagePersistence::writeSession(bool clean, QString *error)
{
    if (m_folder.isEmpty())
        return true;
    StageJson record = m_sessionInfo.kind == StageJson::Object ? m_sessionInfo : StageJson::makeObject();
    record.insert(QStringLiteral("last_ms"), StageJson(wallNowMs()));
    record.insert(QStringLiteral("clean"), StageJson(clean));
    // Not committed: after a power cut a stale record only makes the next start resume.
    return writeFileReplacing(inFolder(m_folder, kSessionFile), record.toIndentedJson(), error);
}

// Quiet until run clears m_failing after a round that wrote something. While it is set, new lines
// no longer wake the writer.
void StagePersistence::noteFailure(const QString &error)
{
    if (m_failing)
        return;
    m_failing = true;
    errLine("stage app: tonight's app state could not be saved (%s); keeping the changes and trying again",
            local8(error).constData());
}

// Each round waits, takes lines and perhaps a document under the lock, writes them with the lock
// released, then takes the lock again to put back what failed.
void StagePersistence::run()
{
    using Clock = std::chrono::steady_clock;
    const auto gap = std::chrono::milliseconds(kStateWriteGapMs);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const Clock::time_point now = Clock::now();
        Clock::time_point deadline = now + gap;
        // The first document is due at once. Later ones wait out the gap: if the last was taken
        // 100 ms ago, the wait is at most 150 ms more. With nothing pending the thread still wakes
        // after 250 ms, which is when failed lines get their next try.
        if (m_statePending)
            deadline = m_stateWritten ? std::max(now, m_lastStateWrite + gap) : now;
        // While writes fail, new lines wait for the next try instead of spinning on the disk.
        m_wake.wait_until(lock, deadline, [this] { return m_stopRequested || (!m_lines.isEmpty() && !m_failing); });
        // Read once per round: a stop that arrives during the writes is acted on in the next
        // round, which also takes the lines queued meanwhile.
        const bool stopping = m_stopRequested;

        QList<QByteArray> batch;
        batch.swap(m_lines);
        bool documentTaken = false;
        StageJson document;
        const Clock::time_point taken = Clock::now();
        // Lines are written even when the document is not due yet. The time is noted at taking,
        // not at success, so a failing document is retried at the same pace; stopping ignores the
        // gap.
        if (m_statePending && (stopping || !m_stateWritten || taken - m_lastStateWrite >= gap)) {
            document = m_pendingState;
            m_statePending = false;
            m_stateWritten = true;
            m_lastStateWrite = taken;
            documentTaken = true;
        }
        lock.unlock();

        QString error;
        const auto appendBatch = [&] {
            if (batch.isEmpty())
                return true;
            QByteArray bytes;
            qsizetype size = 0;
            for (const QByteArray &line : batch)
                size += line.size();
            bytes.reserve(size);
            for (const QByteArray &line : batch)
                bytes.append(line);
            return appendDurably(inFolder(m_folder, kJournalFile), bytes, &error);
        };
        bool linesWritten = true;
        bool documentWritten = true;
        if (documentTaken && !m_stateOnDisk) {
            // Until a first "state.json" stands, journal lines alone resume nothing: the
            // document goes first, and the lines it already holds are skipped on replay.
            documentWritten = writeState(document, &error);
            linesWritten = documentWritten && appendBatch();
        } else {
            // Otherwise the journal reaches the disk before a document that holds its changes.
            linesWritten = appendBatch();
            // When the append fails the document is not tried, and both go back to the queue
            // below.
            documentWritten = !documentTaken || (linesWritten && writeState(document, &error));
        }
        if (documentTaken && documentWritten)
            m_stateOnDisk = true;
        // A round with nothing to write leaves m_failing alone, since it shows nothing about the
        // disk.
        if (!linesWritten || !documentWritten)
            noteFailure(error);
        else if (!batch.isEmpty() || documentTaken)
            m_failing = false;

        lock.lock();
        // Failed lines go back in front of those queued meanwhile: 5 and 6 failed, 7 new gives 5,
        // 6, 7. With 7 first, replay would skip 5 and 6.
        if (!linesWritten) {
            batch.append(m_lines);
            m_lines.swap(batch);
        }
        // The failed document returns only if enqueue has not supplied a newer one during the
        // write.
        if (!documentWritten && !m_statePending) {
            m_pendingState = document;
            m_statePending = true;
        }
        const int waiting = int(m_lines.size());
        m_pendingCount.store(waiting);
        m_busy.store(waiting > kBusyLines);
        // The last round gets a single try, so a disk that keeps failing cannot hold up close for
        // ever.
        if (stopping) {
            if (!m_lines.isEmpty() || m_statePending)
                errLine("stage app: %d change%s of tonight's app state could not be saved before closing (%s)",
                        waiting, waiting == 1 ? "" : "s", local8(error).constData());
            return;
        }
    }
}

} // namespace km
