#pragma once
// The DMX output the player writes to in screens mode. It passes the player's frames on,
// except while the lamp check is on (every channel that makes light at 255, on every fixture
// of every rig) or while a held set of values is being sent (a look preview, a flash, a
// calibration walk); a held set beats the lamp check. It has no timer: a switch reaches the
// lights at the player's next tick, whose writes all go out marked changed.
//
// Main thread only, like every DmxOutput. Neither the inner output nor the show is owned; the
// show may be changed in place, after which setShow rebuilds the lamp-check frames.

#include "platform/dmxoutput.h"
#include "engine/channelvalues.h"
#include "engine/frames.h"

#include <QString>

#include <cstdint>

namespace km {
struct Show;
}

namespace km::ui {

class LampCheckOutput : public km::DmxOutput {
public:
    // inner may be null (writes then go nowhere); show may be null (no lamp-check frames).
    LampCheckOutput(km::DmxOutput *inner, const km::Show *show);

    QString name() const override;
    bool open(const std::vector<int> &universes, QString *error) override;
    void write(int universe, const QByteArray &frame, bool changed) override;
    void close() override;
    const km::SendWatch *sendingFlag() const override;

    void setLampCheck(bool on);
    bool lampCheck() const { return m_lampCheck; }
    bool isHolding() const { return m_holding; }
    // Starts holding these values (replacing a held set); everything else in the show's
    // universes is 0.
    void hold(const km::ChannelValues &values);
    void release();
    // Ends any hold and the lamp check, so the show's own frames (the dark ones at the end of a
    // run) reach the lights again.
    void handBack();
    // Rebuilds the lamp-check frames from the show, after it changed in place.
    void setShow();

    // The lamp-check values of every fixture of every rig.
    static km::ChannelValues lampValues(const km::Show &show);
    // The lamp-check values of the first fixture with this id, for a flash; empty when none.
    static km::ChannelValues fixtureFrames(const km::Show &show, const QString &fixtureId);

private:
    void rebuildLampFrames();
    void rearm();

    km::DmxOutput *m_inner = nullptr;
    const km::Show *m_show = nullptr;
    km::FrameSet m_lampFrames;
    km::FrameSet m_heldFrames;
    bool m_holding = false;
    bool m_lampCheck = false;
    std::int32_t m_forcedWrites = 0;
};

} // namespace km::ui
