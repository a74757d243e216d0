#pragma once
// The main-thread owner of the cloud relay: makes the "stage-relay" thread, puts one relay
// client on it, ties it to the stage bus and starts it; at the end stops the client on its own
// thread (closing the audience session, at most 1.5 s) and then the thread.
//
// Threading: every member runs on the main thread; the client is reached only by blocking
// queued calls and signal connections.

#include "platform/workerthread.h"

#include <QObject>
#include <QString>

#include <functional>

namespace km {

class StageHost;
class StageRelayClient;
struct StageRelaySetup;

class StageRelayHost : public QObject {
    Q_OBJECT
public:
    explicit StageRelayHost(QObject *parent = nullptr);
    ~StageRelayHost() override;

    // True when the client runs; false with message() saying why.
    bool start(const StageRelaySetup &setup, StageHost *stageHost);
    // Safe at any time, also twice.
    void stop();
    QString message() const { return m_message; }
    bool isRunning() const { return m_client != nullptr; }
    // For tests: runs job on the client's thread and waits. Nothing when not running.
    void onClient(const std::function<void(StageRelayClient *)> &job);

signals:
    void activity(QString text, QString level);

private:
    WorkerThread m_thread;
    StageRelayClient *m_client = nullptr;
    QString m_message;
};

} // namespace km
