#pragma once
// A named thread with one worker object on it: what every host that owns a thread (the stage
// bus, the stage input, the relay, the LAN remote) needs, written once. The host keeps its
// typed pointer to the worker and reaches it through post and runAndWait.
//
// Threading: start, stop and the destructor run on the thread that made the object (the main
// thread for every host). post may be called on any thread. runAndWait blocks its caller until
// the job has run on the worker's thread; called on the worker's own thread it runs the job at
// once instead, since a blocking wait there would wait for itself for ever.
//
// Order: start, then any number of posts and waits, then stop (the destructor stops). After
// stop the worker is gone: posts and waits do nothing and say so by returning false.

#include <QPointer>
#include <QString>

#include <functional>

class QObject;
class QThread;

namespace km {

class WorkerThread {
public:
    WorkerThread() = default;
    ~WorkerThread();
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;

    // Stops what ran before, then starts a thread called name, a child of owner (so the host's
    // children show it), and moves worker onto it. The worker must have no parent; the
    // thread's finish deletes it.
    void start(QObject *owner, const QString &name, QObject *worker);
    bool isRunning() const { return m_thread != nullptr; }
    QThread *thread() const { return m_thread; }

    // Queues job behind what the worker already has. False when nothing runs.
    bool post(std::function<void()> job);
    // Runs job on the worker's thread and returns once it has run. False, running nothing,
    // when nothing runs.
    bool runAndWait(const std::function<void()> &job);

    // Ends the thread behind the work already queued to it and waits for it. Past patienceMs
    // (when it is not negative) onSlow is called once and the wait goes on: a running thread is
    // never destroyed. Harmless when nothing runs.
    void stop(int patienceMs = -1, const std::function<void()> &onSlow = {});

private:
    QThread *m_thread = nullptr;
    QPointer<QObject> m_worker;
};

} // namespace km
