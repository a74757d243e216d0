// The stage bus's side of the web engine: what it queues for the app's page, and what the web
// engine helper tells it back.

#include "stage/stagebus.h"

#include "show/show.h"

namespace km {

namespace {

StageJson stateBody(const StageDocument &document)
{
    StageJson body = StageJson::makeObject();
    body.insert(QStringLiteral("rev"), StageJson(qint64(document.rev)));
    body.insert(QStringLiteral("state"), document.state);
    return body;
}

bool pageGoesDark(const QString &phase)
{
    return phase == QLatin1String("starting") || phase == QLatin1String("restarting")
        || phase == QLatin1String("stalled") || phase == QLatin1String("absent") || phase == QLatin1String("dead");
}

} // namespace

void StageBus::queueForHelper(const QString &kind, const StageJson &body)
{
    const StageOutboxPush pushed = m_outbox.push(StageOutboxMessage {kind, body});
    if (pushed.dropped) {
        // A dropped patch would leave the page with a hole; the whole state mends any.
        m_outbox.push(StageOutboxMessage {QStringLiteral("state"), stateBody(m_document)});
        if (m_activity.allow(10, rateNow()))
            logActivity(SourcePlayer, QString(),
                        QStringLiteral("the page is not keeping up; a message was dropped and the whole state resent"),
                        QStringLiteral("warn"), QString());
    }
    emit helperWork();
}

void StageBus::publishPatch(const StageJson &patch)
{
    StageJson body = StageJson::makeObject();
    body.insert(QStringLiteral("rev"), StageJson(qint64(m_document.rev)));
    body.insert(QStringLiteral("patch"), patch);
    queueForHelper(QStringLiteral("state"), body);
    emitEvent(QStringLiteral("state"), body);
}

void StageBus::publishState()
{
    const StageJson body = stateBody(m_document);
    queueForHelper(QStringLiteral("state"), body);
    emitEvent(QStringLiteral("state"), body);
}

StageJson StageBus::playedList() const
{
    const StageJson &played = m_document.state.value(QStringLiteral("played"));
    return played.isArray() ? played : StageJson::makeArray();
}

StageJson StageBus::songList() const
{
    StageJson songs = StageJson::makeArray();
    if (!m_show)
        return songs;
    for (int i = 0; i < m_show->songs.size(); ++i) {
        StageJson entry = songInfo(0, i);
        entry.remove(QStringLiteral("phase"));
        songs.append(entry);
    }
    return songs;
}

void StageBus::queueShow()
{
    if (!m_open)
        return;
    StageJson body = StageJson::makeObject();
    body.insert(QStringLiteral("title"), StageJson(m_setup.showName));
    body.insert(QStringLiteral("songs"), songList());
    body.insert(QStringLiteral("played"), playedList());
    queueForHelper(QStringLiteral("show"), body);
}

void StageBus::resendToHelper()
{
    if (!m_open)
        return;
    queueShow();
    if (!m_page.isEmpty()) {
        StageJson body = StageJson::makeObject();
        body.insert(QStringLiteral("page"), StageJson(m_page));
        body.insert(QStringLiteral("args"), m_pageArgs.isObject() ? m_pageArgs : StageJson::makeObject());
        queueForHelper(QStringLiteral("page"), body);
    }
    queueForHelper(QStringLiteral("state"), stateBody(m_document));
}

void StageBus::resendStateToHelper()
{
    if (!m_open)
        return;
    const qint64 now = rateNow();
    if (m_lastStateResend != 0 && now - m_lastStateResend <= 249)
        return;
    m_lastStateResend = now;
    queueForHelper(QStringLiteral("state"), stateBody(m_document));
}

void StageBus::notePageReady(QStringList pages, int apiVersion)
{
    Q_UNUSED(apiVersion);
    m_helperPages = pages;
    m_pageReady = true;
    m_helperPhase = QStringLiteral("ready");
    StageJson body = StageJson::makeObject();
    body.insert(QStringLiteral("phase"), StageJson(QStringLiteral("ready")));
    body.insert(QStringLiteral("detail"), StageJson(QString()));
    emitEvent(QStringLiteral("app"), body);
}

void StageBus::noteHelperPhase(QString phase, QString detail)
{
    m_helperPhase = phase;
    m_helperDetail = detail;
    if (pageGoesDark(phase))
        m_pageReady = false;
    StageJson body = StageJson::makeObject();
    body.insert(QStringLiteral("phase"), StageJson(phase));
    body.insert(QStringLiteral("detail"), StageJson(detail));
    emitEvent(QStringLiteral("app"), body);
}

void StageBus::noteHelperStats(qlonglong pid, QString engine, double fps, int lastFrameMs, int restarts)
{
    m_enginePid = pid;
    if (!engine.isEmpty())
        m_engine = engine;
    m_engineFps = fps;
    m_lastFrameMs = lastFrameMs;
    m_restarts = restarts;
}

} // namespace km
