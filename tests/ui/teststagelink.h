#pragma once
// A stage link whose far end is the test, for screens drawn against the real link. It is the
// real km::ui::StageLink: its slots build and mark the real envelopes and pending keys, and
// every answer goes through the base's applyEvent, so what a screen shows is settled by the
// same rules as on stage. The test only decides how the far end answers each command:
//
//   "ok"      an acknowledgement {"evt":"ack","id":..,"ok":true} on the next turn of the loop;
//   "refuse"  a refusing acknowledgement carrying `refusal` as its error code;
//   "silent"  nothing at all (the link's deadline settles it);
//   "fail"    the hand-over itself fails at once with `refusal` (a band-role remote, a
//             link that is down).
//
// Every envelope handed over is kept, in order, as a map in `sent`. Main thread only.

#include "stage/stagejson.h"
#include "ui/stageappmanifest.h"
#include "ui/stagevalues.h"
#include "ui/uicore/stagelink.h"

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

namespace km::test {

class TestStageLink : public km::ui::StageLink {
    Q_OBJECT
    Q_PROPERTY(QString answer MEMBER m_answer NOTIFY answerChanged)
    Q_PROPERTY(QString refusal MEMBER m_refusal NOTIFY answerChanged)
    Q_PROPERTY(QVariantList sent READ sent NOTIFY sentChanged)
    Q_PROPERTY(int sentCount READ sentCount NOTIFY sentChanged)
    // What the remote proxy adds for the Remote screen, set by the test.
    Q_PROPERTY(bool wanted MEMBER m_wanted NOTIFY linkChanged)
    Q_PROPERTY(QString playerTitle MEMBER m_playerTitle NOTIFY linkChanged)
    Q_PROPERTY(bool readOnly MEMBER m_readOnly NOTIFY linkChanged)
    Q_PROPERTY(bool liveLinkAvailable MEMBER m_liveLinkAvailable NOTIFY linkChanged)

public:
    explicit TestStageLink(QObject *parent = nullptr) : km::ui::StageLink(parent) {}

    QVariantList sent() const { return m_sent; }
    int sentCount() const { return int(m_sent.size()); }
    // The verbs handed over, in order ("page", "control", ...).
    Q_INVOKABLE QStringList verbs() const
    {
        QStringList verbs;
        for (const QVariant &envelope : m_sent)
            verbs << envelope.toMap().value(QStringLiteral("cmd")).toString();
        return verbs;
    }
    Q_INVOKABLE void forgetSent()
    {
        m_sent.clear();
        emit sentChanged();
    }

    bool submit(const km::StageJson &envelope, QString *error) override
    {
        m_sent << km::ui::jsonToVariant(envelope);
        emit sentChanged();
        if (m_answer == QLatin1String("fail")) {
            *error = m_refusal;
            return false;
        }
        if (m_answer == QLatin1String("silent"))
            return true;
        km::StageJson ack = km::StageJson::makeObject();
        ack.insert(QStringLiteral("evt"), QStringLiteral("ack"));
        ack.insert(QStringLiteral("id"), envelope.value(QStringLiteral("id")));
        const bool ok = m_answer != QLatin1String("refuse");
        ack.insert(QStringLiteral("ok"), ok);
        if (!ok)
            ack.insert(QStringLiteral("err"), m_refusal);
        // The answer comes later, as it does from a player, never inside the press.
        QPointer<TestStageLink> self(this);
        QTimer::singleShot(0, this, [self, ack] {
            if (self)
                self->applyEvent(ack);
        });
        return true;
    }

    // One event of the player's, as JSON text or as a map.
    Q_INVOKABLE void feed(const QString &event) { applyEvent(km::StageJson::parse(event.toUtf8())); }
    Q_INVOKABLE void feedMap(const QVariantMap &event) { applyEvent(km::ui::variantToJson(event)); }
    Q_INVOKABLE void takeManifest(const QString &json)
    {
        setManifest(km::ui::StageAppManifest::parse(km::StageJson::parse(json.toUtf8())));
    }
    Q_INVOKABLE void goOnline(const QString &state = QStringLiteral("good"), int roundTripMs = 0)
    {
        setOnline(state != QLatin1String("off"));
        setLinkState(state, roundTripMs, QString());
    }

    // The other player closed the link for good: no longer wanted, and the words said.
    Q_INVOKABLE void losePairing(const QString &words)
    {
        m_wanted = false;
        setLinkState(QStringLiteral("off"), 0, words);
        emit linkChanged();
        emit pairingLost(QStringLiteral("plr-test"), words);
    }

signals:
    void pairingLost(const QString &playerId, const QString &words);
    void answerChanged();
    void sentChanged();

private:
    QString m_answer = QStringLiteral("ok");
    QString m_refusal;
    QVariantList m_sent;
    bool m_wanted = false;
    QString m_playerTitle;
    bool m_readOnly = false;
    bool m_liveLinkAvailable = true;
};

} // namespace km::test
