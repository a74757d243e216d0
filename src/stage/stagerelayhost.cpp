#include "stage/stagerelayhost.h"

#include "stage/relayprotocol.h"
#include "stage/stagebus.h"
#include "stage/stagehost.h"
#include "stage/stagerelayclient.h"

#include <QMetaObject>
#include <QThread>

namespace km {

StageRelayHost::StageRelayHost(QObject *parent) : QObject(parent) {}

StageRelayHost::~StageRelayHost()
{
    stop();
}

void StageRelayHost::onClient(const std::function<void(StageRelayClient *)> &job)
{
    if (!m_client)
        return;
    StageRelayClient *client = m_client;
    QMetaObject::invokeMethod(client, [client, &job] { job(client); }, Qt::BlockingQueuedConnection);
}

bool StageRelayHost::start(const StageRelaySetup &setup, StageHost *stageHost)
{
    stop();
    if (!stageHost || !stageHost->bus()) {
        m_message = QStringLiteral("there is no Stage App in this show, so there is nothing for the relay to carry");
        return false;
    }
    if (!setup.asksForRelay()) {
        m_message = QStringLiteral("this show does not ask for a server, so nothing was opened");
        return false;
    }
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("stage-relay"));
    m_client = new StageRelayClient;
    m_client->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_client, &QObject::deleteLater);
    connect(m_client, &StageRelayClient::activity, this, &StageRelayHost::activity);
    m_thread->start(QThread::InheritPriority);

    bool begun = false;
    StageBus *bus = stageHost->bus();
    onClient([&](StageRelayClient *client) {
        client->attachBus(bus);
        begun = client->begin(setup);
        m_message = client->lastError();
    });
    if (begun)
        return true;
    const QString message = m_message;
    stop();
    m_message = message;
    return false;
}

void StageRelayHost::stop()
{
    if (m_client) {
        onClient([](StageRelayClient *client) { client->stopIfRunning(); });
        m_client = nullptr;
    }
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    }
}

} // namespace km
