#pragma once
// The App panel's link to a stage app: the confirmed state the screens bind to, the commands
// still waiting for their answer, and the link's own health words. A subclass supplies the far
// end (`submit`) and drives the link properties; this base builds every command envelope.
//
// This build carries the part of it that the link to another player needs: the five link
// properties, the last snapshot and page, and the command path.
//
// Main thread only.

#include "stage/stagejson.h"

#include <QHash>
#include <QObject>
#include <QString>

namespace km::ui {

class StageLink : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool online READ online NOTIFY linkChanged)
    Q_PROPERTY(QString linkState READ linkState NOTIFY linkChanged)
    Q_PROPERTY(int roundTripMs READ roundTripMs NOTIFY linkChanged)
    Q_PROPERTY(QString linkNote READ linkNote NOTIFY linkChanged)
    Q_PROPERTY(QString playerName READ playerName NOTIFY appChanged)
    Q_PROPERTY(QString page READ page NOTIFY pageChanged)
    Q_PROPERTY(QString lastRefusal READ lastRefusal NOTIFY pendingChanged)
    Q_PROPERTY(int pendingCount READ pendingCount NOTIFY pendingChanged)

public:
    // How long a command waits for its answer.
    static constexpr int kPendingMs = 3000;

    explicit StageLink(QObject *parent = nullptr);
    ~StageLink() override;

    bool online() const { return m_online; }
    QString linkState() const { return m_linkState; }
    int roundTripMs() const { return m_roundTripMs; }
    QString linkNote() const { return m_linkNote; }
    QString playerName() const { return m_playerName; }
    QString page() const { return m_page; }
    QString lastRefusal() const { return m_lastRefusal; }
    int pendingCount() const { return int(m_pending.size()); }
    // The last whole state the far end sent ({"evt":"snapshot",...}); undefined before one.
    const km::StageJson &snapshot() const { return m_snapshot; }

    void setPlayerName(const QString &name);
    void setOnline(bool online);
    // Emits linkChanged once when any of the three changed.
    void setLinkState(const QString &state, int roundTripMs, const QString &note);
    // Forgets everything the far end said and every pending command.
    void clear();
    // One event of the LAN protocol ({"evt": ...}).
    void applyEvent(const km::StageJson &event);

    // Delivers one command envelope to the far end; false with *error filled when it did not go.
    virtual bool submit(const km::StageJson &envelope, QString *error) = 0;

public slots:
    void setPage(const QString &page);
    void setVisible(bool visible);
    void setOpacity(double opacity);
    void openRound(const QString &kind, const QString &specJson);
    void closeRound(const QString &roundId);
    void clearRound(const QString &roundId);
    void setScore(const QString &team, double value);
    void addScore(const QString &team, double value);
    void fireControl(const QString &controlId, double value);
    void reload();
    void restart();
    void showStart();
    void showStop();
    void showArm(int songSelect);
    void showCue(int index);

signals:
    void linkChanged();
    void appChanged();
    void pageChanged();
    void stateChanged();
    void pendingChanged();
    void said(const QString &words);

private:
    // Builds {"cmd", "id", ...members}, marks it pending and hands it to submit.
    void send(const QString &verb, const km::StageJson &fields);

    bool m_online = false;
    QString m_linkState = QStringLiteral("off");
    int m_roundTripMs = 0;
    QString m_linkNote;
    QString m_playerName;
    QString m_phase = QStringLiteral("loading");
    QString m_page;
    km::StageJson m_snapshot;
    QHash<QString, qint64> m_pending; // id -> deadline, ms on the monotonic clock
    QString m_lastRefusal;
    quint64 m_nextId = 1;
};

} // namespace km::ui
