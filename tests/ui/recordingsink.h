#pragma once
// A player stand-in for the screens' tests: writes down each trigger that reached it ("select
// 5", "cue 3", "play", "stop", "from 1500").

#include "platform/triggersink.h"

#include <QString>
#include <QStringList>

namespace km::test {

class RecordingSink : public km::TriggerSink {
public:
    QStringList calls;
    void selectSong(int n) override { calls << QStringLiteral("select %1").arg(n); }
    void cue(int index) override { calls << QStringLiteral("cue %1").arg(index); }
    void play() override { calls << QStringLiteral("play"); }
    void stop() override { calls << QStringLiteral("stop"); }
    void playFrom(double ms) override { calls << QStringLiteral("from %1").arg(ms); }
};

} // namespace km::test
