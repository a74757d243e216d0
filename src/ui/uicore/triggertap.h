#pragma once
// The screens' view of what moves the show. In screens mode the MIDI trigger decoder and the
// stage controller drive the player through this tap, which forwards every trigger and
// remembers the last one (and the last from the stage MIDI device) with where it came from.
//
// Main thread only. The tap never owns the sink it forwards to; `fired` is emitted after the
// sink has returned, so a receiver already sees the player's new state.

#include "platform/triggersink.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

namespace km::ui {

class TriggerTap : public QObject, public km::TriggerSink {
    Q_OBJECT
public:
    enum class Kind : std::int32_t { None = 0, ArmedSong = 1, Cue = 2, Started = 3, BlackedOut = 4 };
    enum class Source : std::int32_t { Stage = 0, Hand = 1, Console = 2 };

    struct Trigger {
        Kind kind = Kind::None;
        std::int32_t value = -1; // select number, 0-based cue index, or -1
        Source source = Source::Stage;
        std::int64_t atMs = -1;  // wall clock, ms since the epoch; -1 = never
        friend bool operator==(const Trigger &, const Trigger &) = default;
    };

    // inner may be null: triggers are then remembered but go nowhere. wallMs: the wall clock in
    // ms since the epoch; empty means the system's.
    explicit TriggerTap(km::TriggerSink *inner, QObject *parent = nullptr,
                        std::function<std::int64_t()> wallMs = {});

    // The sink interface: what the stage MIDI decoder calls.
    void selectSong(int selectNumber) override;
    void cue(int index) override;
    void play() override;
    void stop() override;

    void selectSongByHand(Source source, int selectNumber);
    void cueByHand(Source source, int index);
    void playByHand(Source source);
    void stopByHand(Source source);
    // A seek: reaches the player but is not a trigger worth showing.
    void playFrom(Source source, double ms);
    using km::TriggerSink::playFrom;
    // Console lines run in the player's own reader; the controller only tells us what they did.
    void noteConsole(Kind kind, int value);

    const Trigger &last() const { return m_last; }
    const Trigger &lastFromStage() const { return m_lastFromStage; }

    // "armed song 5", "cue 3", "started", "blacked out"; a null string for None.
    static QString activityText(const Trigger &trigger);
    static QString sourceWords(Source source);

signals:
    void fired();

private:
    void record(Kind kind, int value, Source source);

    km::TriggerSink *m_inner = nullptr;
    Trigger m_last;
    Trigger m_lastFromStage;
    std::function<std::int64_t()> m_wallMs;
};

} // namespace km::ui
