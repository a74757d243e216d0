/*
 * Keeps at most one relay client at a time, on a worker thread, and blocks the caller during each
 * call into it. A start first ends any earlier run, then checks that there is a bus and a wish for
 * a relay before a client exists. The bus is attached before the client begins, and a failed begin
 * is taken down by the same stop that ends a normal run.
 */
#include "stage/stagerelayhost.h"

#include "stage/relayprotocol.h"
#include "stage/stagebus.h"
#include "stage/stagehost.h"
#include "stage/stagerelayclient.h"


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
    m_thread.runAndWait([client, &job] { job(client); });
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
    m_client = new StageRelayClient;
    connect(m_client, &StageRelayClient::activity, this, &StageRelayHost::activity);
    m_thread.start(this, QStringLiteral("stage-relay"), m_client);

    bool begun = false;
    StageBus *bus = stageHost->bus();
    // Capturing locals by reference works only because this call returns after the job has
    // finished.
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
    m_thread.stop();
}

} // namespace km
