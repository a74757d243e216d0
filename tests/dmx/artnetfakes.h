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
    qint64 nowMs() const override { return now; }

    std::unique_ptr<Timer> makeTimer(std::function<void()> timeout) override
    {
        auto state = std::make_shared<State>();
        state->timeout = std::move(timeout);
        timers.push_back(state);
        return std::make_unique<ManualTimer>(this, state);
    }

    // Moves the time forward to ms, calling every timeout that falls due on the way at its own
    // time: earliest first, and timers due at once in the order they were made.
    void advanceTo(qint64 ms)
    {
        for (;;) {
            std::shared_ptr<State> next;
            for (const std::weak_ptr<State> &weak : timers) {
                const std::shared_ptr<State> timer = weak.lock();
                if (timer && timer->active && timer->dueMs <= ms && (!next || timer->dueMs < next->dueMs))
                    next = timer;
            }
            if (!next)
                break;
            now = next->dueMs;
            next->dueMs += next->periodMs;
            next->timeout();
        }
        now = ms;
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
        ManualTimer(const ManualClock *clock, std::shared_ptr<State> state) : clock(clock), state(std::move(state)) {}
        void start(int periodMs) override
        {
            state->active = true;
            state->periodMs = periodMs;
            state->dueMs = clock->now + periodMs;
        }
        void stop() override { state->active = false; }
        bool isActive() const override { return state->active; }

    private:
        const ManualClock *clock;
        std::shared_ptr<State> state;
    };

    qint64 now = 0;
    std::vector<std::weak_ptr<State>> timers;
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
    explicit RecordingSender(const ManualClock &clock) : clock(clock) {}

    bool send(const QByteArray &datagram, const QHostAddress &to, quint16 port) override
    {
        if (refuse)
            return false;
        sent.append({clock.nowMs(), to, port, datagram});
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
    const ManualClock &clock;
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
