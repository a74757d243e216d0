// Feeds an arbitrary byte stream, as a MIDI cable delivers it, to the three readers of MIDI
// bytes: the driver-style framer, the light trigger decoder and the stage app's parser.
// Input: two setup bytes (control channel, trigger channel and song mode), then the stream.
// Checks: every framed message is whole (a status and its data bytes); the three readers agree
// on the channel messages the framer finds; the trigger decoder and the stage parser give the
// same results however the stream is cut into reads.

#include "fuzzsupport.h"

#include "app/miditriggerdecoder.h"
#include "platform/midiframer.h"
#include "platform/triggersink.h"
#include "stage/stagemidiparser.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>

using km::fuzz::require;

namespace {

struct RecordingSink : km::TriggerSink {
    QList<QString> calls;
    void selectSong(int n) override
    {
        require(n >= 0 && n <= 127);
        calls << QStringLiteral("select %1").arg(n);
    }
    void cue(int index) override
    {
        require(index >= 0 && index <= 127 * 128 + 127);
        calls << QStringLiteral("cue %1").arg(index);
    }
    void play() override { calls << QStringLiteral("play"); }
    void stop() override { calls << QStringLiteral("stop"); }
};

struct Setup {
    int controlChannel = 0;
    int triggerChannel = 0;
    bool perCueLookup = false;
};

QStringList stageMessages(const Setup &setup, const QList<QByteArrayView> &reads)
{
    QStringList seen;
    km::StageMidiParser parser([&seen, &setup](const km::StageMidiMessage &m) {
        require(m.kind == QLatin1String("note") || m.kind == QLatin1String("cc") || m.kind == QLatin1String("pc"));
        require(m.number >= 0 && m.number <= 127 && m.value >= 0 && m.value <= 127);
        require(m.channel >= 1 && m.channel <= 16);
        require(m.onControlChannel == (m.channel == setup.controlChannel));
        seen << QStringLiteral("%1 %2 %3 %4 %5").arg(m.kind).arg(m.number).arg(m.value).arg(m.channel).arg(m.onControlChannel);
    });
    parser.setControlChannel(setup.controlChannel);
    parser.setTriggerChannel(setup.triggerChannel);
    for (const QByteArrayView read : reads)
        parser.feed(read);
    return seen;
}

QStringList triggerCalls(const Setup &setup, const QList<QByteArrayView> &reads)
{
    RecordingSink sink;
    km::MidiTriggerDecoder decoder(&sink);
    decoder.setChannel(setup.triggerChannel);
    decoder.setIgnoredChannel(setup.controlChannel);
    decoder.setModeLookup([&setup](int number, km::MidiTriggerDecoder::Mode *mode) {
        if (number % 3 == 0)
            return false;
        *mode = setup.perCueLookup && number % 2 ? km::MidiTriggerDecoder::PerCue : km::MidiTriggerDecoder::Timeline;
        return true;
    });
    for (const QByteArrayView read : reads) {
        decoder.feed(read.data(), read.size());
        require(decoder.bank() >= 0 && decoder.bank() <= 127);
    }
    return sink.calls;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    km::fuzz::silence();
    if (size < 2)
        return 0;
    Setup setup;
    setup.controlChannel = data[0] & 0x1f; // 17..31 and 0 mean none
    setup.triggerChannel = data[1] & 0x1f;
    setup.perCueLookup = data[1] & 0x80;
    const QByteArrayView stream(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    const int controlKept = setup.controlChannel >= 1 && setup.controlChannel <= 16 ? setup.controlChannel : 0;
    const int triggerKept = setup.triggerChannel >= 1 && setup.triggerChannel <= 16 ? setup.triggerChannel : 0;

    // The framer: whole messages only, and what the other two readers should act on.
    km::MidiFramer framer;
    QStringList expectedStage;
    int songSelects = 0;
    int programChanges = 0;
    for (const char c : stream) {
        std::uint8_t out[3] = {0, 0, 0};
        const int length = framer.push(std::uint8_t(c), out);
        if (length == 0)
            continue;
        require(length >= 1 && length <= 3 && out[0] >= 0x80);
        require(length == 1 + km::midiDataLength(out[0]));
        for (int i = 1; i < length; ++i)
            require(out[i] < 0x80);
        if (out[0] == 0xF3)
            ++songSelects;
        if (out[0] >= 0xF0)
            continue;
        const int channel = (out[0] & 0x0f) + 1;
        const int kind = out[0] & 0xf0;
        if (kind == 0xC0 && (triggerKept == 0 || channel == triggerKept) && channel != controlKept)
            ++programChanges;
        const bool reported = controlKept != 0 && (channel == controlKept || triggerKept == 0 || channel == triggerKept);
        if (!reported)
            continue;
        const bool on = channel == controlKept;
        if (kind == 0x90 && out[2] > 0)
            expectedStage << QStringLiteral("note %1 %2 %3 %4").arg(out[1]).arg(out[2]).arg(channel).arg(on);
        else if (kind == 0xB0)
            expectedStage << QStringLiteral("cc %1 %2 %3 %4").arg(out[1]).arg(out[2]).arg(channel).arg(on);
        else if (kind == 0xC0)
            expectedStage << QStringLiteral("pc %1 0 %2 %3").arg(out[1]).arg(channel).arg(on);
    }

    // Cut into reads where the stream says: after each byte whose low three bits are zero.
    QList<QByteArrayView> whole {stream};
    QList<QByteArrayView> pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i < stream.size(); ++i) {
        if ((stream[i] & 7) == 0) {
            pieces << stream.sliced(start, i + 1 - start);
            start = i + 1;
        }
    }
    pieces << stream.sliced(start);

    const QStringList stage = stageMessages(setup, whole);
    require(stage == expectedStage);
    require(stageMessages(setup, pieces) == stage);

    const QStringList calls = triggerCalls(setup, whole);
    require(triggerCalls(setup, pieces) == calls);
    require(calls.count(QStringLiteral("stop")) == 0);
    int selects = 0;
    for (const QString &call : calls)
        selects += call.startsWith(QLatin1String("select ")) ? 1 : 0;
    require(selects == songSelects && calls.size() - selects == programChanges);
    return 0;
}
