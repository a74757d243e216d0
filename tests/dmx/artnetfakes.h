#pragma once
// A clock whose time moves only when the test says, and a sender that records what the
// controller sends and when, so that tests compare whole datagrams at exact times.

#include "dmx/plugins/artnet/artnetclock.h"
#include "dmx/plugins/artnet/artnetsender.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <limits>
#include <memory>
#include <vector>

namespace km::test {

class ManualClock : public km::ArtNetClock {
public:
    qint64 nowMs() const override { return m_now; }

    std::unique_ptr<Timer> makeTimer(std::function<void()> timeout) override
    {
        auto state = std::make_shared<State>();
        state->timeout = std::move(timeout);
        m_timers.push_back(state);
        return std::make_unique<ManualTimer>(this, state);
    }

    // Moves the time forward to ms, calling every timeout that falls due on the way at its own
    // time: earliest first, and timers due at once in the order they were made.
    void advanceTo(qint64 ms)
    {
        for (;;) {
            std::shared_ptr<State> next;
            for (const std::weak_ptr<State> &weak : m_timers) {
                const std::shared_ptr<State> timer = weak.lock();
                if (timer && timer->active && timer->dueMs <= ms && (!next || timer->dueMs < next->dueMs))
                    next = timer;
            }
            if (!next)
                break;
            m_now = next->dueMs;
            next->dueMs += next->periodMs;
            next->timeout();
        }
        m_now = ms;
    }

private:
    struct State {
        std::function<void()> timeout;
        bool active = false;
        int periodMs = 0;
        qint64 dueMs = std::numeric_limits<qint64>::max();
    };

    class ManualTimer : public Timer {
    public:
        ManualTimer(const ManualClock *clock, std::shared_ptr<State> state)
            : m_clock(clock), m_state(std::move(state))
        {
        }
        void start(int periodMs) override
        {
            m_state->active = true;
            m_state->periodMs = periodMs;
            m_state->dueMs = m_clock->m_now + periodMs;
        }
        void stop() override { m_state->active = false; }
        bool isActive() const override { return m_state->active; }

    private:
        const ManualClock *m_clock;
        std::shared_ptr<State> m_state;
    };

    qint64 m_now = 0;
    std::vector<std::weak_ptr<State>> m_timers;
};

struct Sent {
    qint64 atMs = 0;
    QHostAddress to;
    quint16 port = 0;
    QByteArray datagram;
    bool operator==(const Sent &other) const = default;
};

class RecordingSender : public km::ArtNetSender {
public:
    explicit RecordingSender(const ManualClock &clock) : m_clock(clock) {}

    bool send(const QByteArray &datagram, const QHostAddress &to, quint16 port) override
    {
        if (refuse)
            return false;
        sent.append({m_clock.nowMs(), to, port, datagram});
        return true;
    }
    QAbstractSocket::SocketError error() const override
    {
        return refuse ? QAbstractSocket::NetworkError : QAbstractSocket::UnknownSocketError;
    }
    QString errorString() const override { return refuse ? QStringLiteral("Network unreachable") : QString(); }
    bool isBound() const override { return true; }

    QList<Sent> sent;
    bool refuse = false; // as a firewall that drops every datagram

private:
    const ManualClock &m_clock;
};

// What a failed comparison prints.
inline char *toString(const Sent &sent)
{
    return qstrdup(QStringLiteral("at %1 ms to %2:%3: %4")
                       .arg(sent.atMs)
                       .arg(sent.to.toString())
                       .arg(sent.port)
                       .arg(QString::fromLatin1(sent.datagram.toHex(' ')))
                       .toUtf8()
                       .constData());
}

} // namespace km::test
