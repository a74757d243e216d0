#include "platform/workerthread.h"

#include "platform/handoverorder.h"
#include "platform/queuedcall.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QThread>

namespace km {

WorkerThread::~WorkerThread()
{
    stop();
}

void WorkerThread::start(QObject *owner, const QString &name, QObject *worker)
{
    stop();
    m_thread = new QThread(owner);
    m_thread->setObjectName(name);
    m_worker = worker;
    worker->moveToThread(m_thread);
    // The worker goes on its thread as that ends, and whoever waits for the end sees all the
    // thread did, the worker's going included (see handoverorder.h: Qt's own word that a thread
    // has ended is not seen by a ThreadSanitizer build when the wait begins after it).
    const void *token = this;
    QObject::connect(
        m_thread, &QThread::finished, m_thread,
        [worker = QPointer<QObject>(worker), token] {
            delete worker.data();
            releaseHandOver(token);
        },
        Qt::DirectConnection);
    m_thread->start(QThread::InheritPriority);
}

bool WorkerThread::post(std::function<void()> job)
{
    QObject *worker = m_worker.data();
    if (!m_thread || !worker)
        return false;
    return postCall(worker, std::move(job));
}

bool WorkerThread::runAndWait(const std::function<void()> &job)
{
    QObject *worker = m_worker.data();
    if (!m_thread || !worker)
        return false;
    if (QThread::currentThread() == m_thread) {
        job();
        return true;
    }
    return blockingCall(worker, job);
}

void WorkerThread::stop(int patienceMs, const std::function<void()> &onSlow)
{
    if (!m_thread)
        return;
    QThread *thread = m_thread;
    // Quit behind what is already queued, so every job taken before the stop is served.
    if (QObject *worker = m_worker.data())
        postCall(worker, [thread] { thread->quit(); });
    else
        thread->quit();
    if (patienceMs >= 0 && !thread->wait(QDeadlineTimer(patienceMs))) {
        if (onSlow)
            onSlow();
        thread->wait();
    } else if (patienceMs < 0) {
        thread->wait();
    }
    acquireHandOver(this);
    delete thread;
    m_thread = nullptr;
    m_worker.clear();
}

} // namespace km
