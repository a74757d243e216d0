#pragma once
// A short fixed run of Art-Net frames on an output of its own, so that a technician can see on
// a listener that Art-Net from this machine arrives, on which universes and how fast.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

namespace km {

class ArtNetOutput;

class WireTest : public QObject {
    Q_OBJECT

public:
    using Log = std::function<void(const QString &)>;

    explicit WireTest(QObject *parent = nullptr);
    ~WireTest() override;

    // line -1 lets the output choose; an empty target means broadcast.
    void start(int line, const QString &target, Log log);
    void step();
    void stop();

    bool isRunning() const { return output != nullptr; }

protected:
    // Milliseconds since the test started; tests replace the clock.
    virtual std::int64_t elapsedMs() const;

private:
    void report(const QString &line) const;

    std::unique_ptr<ArtNetOutput> output;
    QTimer timer;
    QElapsedTimer clock;
    int count = 0;
    Log log;
    QByteArray frame; // reused for every frame
};

} // namespace km
