#pragma once
// The DMX output decorator nearest the real output in screens mode: it keeps the last frame
// written to each universe and counts how often a kept frame changed, and its static readers
// turn those frames back into what each light is doing, for the stage preview.
//
// Main thread only, like every DmxOutput. The tap never owns its inner output; frames are
// kept as shared copies of the caller's, and a universe no longer written keeps its last frame.

#include "platform/dmxoutput.h"
#include "engine/frames.h"
#include "show/showindex.h"

#include <QColor>
#include <QList>
#include <QVarLengthArray>
#include <QSet>

#include <cstdint>

namespace km {
struct Fixture;
struct FixtureProfile;
struct Rig;
} // namespace km

namespace km::ui {

class StageTap : public km::DmxOutput {
public:
    struct FixtureState {
        bool lit = false;
        QColor colour;       // invalid when no head colour was read
        QList<QColor> heads; // in the profile's head order
        double pan = 0.5;
        double tilt = 0.35;
    };

    // inner may be null.
    explicit StageTap(km::DmxOutput *inner);

    QString name() const override;
    bool open(const std::vector<int> &universes, QString *error) override;
    void write(int universe, const QByteArray &frame, bool changed) override;
    void close() override;
    const km::SendWatch *sendingFlag() const override;

    const km::FrameSet &frames() const { return m_frames; }
    std::uint64_t changeCount() const { return m_changeCount; }

    // 0..255, or -1 when the set has no such slot (channel counts from 1). The 64-bit
    // channel lets callers add an address and an index as read from the show.
    static int channelValue(const km::FrameSet &frames, int universe, std::int64_t channel);
    static QList<FixtureState> fixtureStates(const km::Rig &rig, const km::ProfileIndex &profiles,
                                             const km::FrameSet &frames);
    static QList<QColor> headColours(const km::Fixture &fixture, const km::FixtureProfile &profile,
                                     const km::FrameSet &frames);
    // What a fixture's channels hold, by channel index; -1 for a channel the frames lack.
    using Readings = QVarLengthArray<int, 32>;
    // The colour the filters of those channels make (cmy, else a wheel's slot); invalid for none.
    static QColor filterColour(const km::FixtureProfile &profile, const int *channels, qsizetype count,
                               const Readings &values);
    static QSet<int> sharedChannels(const km::FixtureProfile &profile);

private:
    km::DmxOutput *m_inner = nullptr;
    km::FrameSet m_frames;
    std::uint64_t m_changeCount = 0;
};

} // namespace km::ui
