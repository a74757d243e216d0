#include "platform/workerthread.h"

#include <QDeadlineTimer>
#include <QMetaObject>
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
    QObject::connect(m_thread, &QThread::finished, worker, &QObject::deleteLater);
    m_thread->start(QThread::InheritPriority);
}

bool WorkerThread::post(std::function<void()> job)
{
    QObject *worker = m_worker.data();
    if (!m_thread || !worker)
        return false;
    return QMetaObject::invokeMethod(worker, std::move(job), Qt::QueuedConnection);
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
    return QMetaObject::invokeMethod(worker, [&job] { job(); }, Qt::BlockingQueuedConnection);
}

void WorkerThread::stop(int patienceMs, const std::function<void()> &onSlow)
{
    if (!m_thread)
        return;
    QThread *thread = m_thread;
    // Quit behind what is already queued, so every job taken before the stop is served.
    if (QObject *worker = m_worker.data())
        QMetaObject::invokeMethod(worker, [thread] { thread->quit(); }, Qt::QueuedConnection);
    else
        thread->quit();
    if (patienceMs >= 0 && !thread->wait(QDeadlineTimer(patienceMs))) {
        if (onSlow)
            onSlow();
        thread->wait();
    } else if (patienceMs < 0) {
        thread->wait();
    }
    delete thread;
    m_thread = nullptr;
    m_worker.clear();
}

} // namespace km
