#pragma once
// Keeps tonight's stage app state on disk so that a player that crashes, or is restarted to
// change tonight's setup, comes back to the same document. A show's state folder holds the
// whole document ("state.json", indented), a journal of every change since ("state.journal",
// one compact line each), a session record ("session.json") and up to five archived documents.
//
// Threading: open, enqueue and close run on the "stage" thread; a writer thread of its own,
// started by open and joined by close, does every file write of an open persistence, so the
// stage thread never waits for the disk. pendingLines and busy may be read from any thread.
// The static functions work on a folder directly, on the main thread, before open.
//
// A failed journal append or "state.json" write keeps what it could not write and tries again
// at least every 250 ms; it is said once per spell of failures on standard error.

#include "stage/stagejson.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace km {

struct StageResume {
    bool resumed = false;
    QString sessionId;
    qint64 lastMs = 0;
    bool clean = false;
    StageJson document;
    int rev = 0;
    int replayed = 0;
    QStringList messages;
};

class StagePersistence {
public:
    static constexpr int kStateWriteGapMs = 250;
    static constexpr int kBusyLines = 4095; // more than this many waiting lines make it busy
    static constexpr qint64 kCleanResumeMs = 28800000;
    static constexpr int kArchivesKept = 5;
    static constexpr int kFolderNameLength = 40;

    StagePersistence();
    ~StagePersistence(); // as close(false) when still open
    StagePersistence(const StagePersistence &) = delete;
    StagePersistence &operator=(const StagePersistence &) = delete;

    static QString folderNameFor(const QString &showPath);
    // Empty when the platform names no per-user data folder.
    static QString defaultFolder(const QString &showPath);
    static StageResume resume(const QString &folder);
    // The same with the wall-clock time given (ms since the epoch).
    static StageResume resume(const QString &folder, qint64 nowMs);
    static void archive(const QString &folder);
    static bool replaceFile(const QString &source, const QString &target);
    static QByteArray journalLine(int rev, qint64 ts, const QString &sourceName, const StageJson &change,
                                  bool replaces);

    // Archives state left by another session (a "state.json" with another "session_id", or a
    // journal without a "state.json"), ends a journal cut short with a line feed, writes
    // "session.json" and starts the writer.
    bool open(const QString &folder, const StageJson &sessionRecord, QString *error = nullptr);
    void enqueue(int rev, qint64 ts, const QString &sourceName, const StageJson &change, bool replaces,
                 const StageJson &document);
    // Writes what is queued, ends the writer and writes "session.json" with the flag.
    void close(bool clean);

    bool isOpen() const { return m_started; }
    const QString &folder() const { return m_folder; }
    // Journal lines not yet on disk (queued or kept after a failed write).
    int pendingLines() const { return m_pendingCount.load(std::memory_order_relaxed); }
    bool busy() const { return m_busy.load(std::memory_order_relaxed); }

private:
    void run();
    bool writeState(const StageJson &document, QString *error);
    bool writeSession(bool clean, QString *error);
    void noteFailure(const QString &error);

    QString m_folder;
    StageJson m_sessionInfo;
    bool m_started = false;
    std::thread m_writer;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    QList<QByteArray> m_lines;
    StageJson m_pendingState;
    bool m_statePending = false;
    bool m_stopRequested = false;
    bool m_stateWritten = false; // a document was taken for writing since open
    std::chrono::steady_clock::time_point m_lastStateWrite;
    std::atomic<int> m_pendingCount {0};
    std::atomic<bool> m_busy {false};
    bool m_failing = false; // writer thread only
};

} // namespace km
