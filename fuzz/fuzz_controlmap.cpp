// Feeds the stage app's MIDI control map arbitrary declarations and learned files. The input
// up to the first byte 0x01 is a "stage_app" object: its "control_map" goes through the show's
// parser, and its "pages" and "controls" string lists stand for the pages and controls the app
// names. The rest is the learned file, written into a scratch folder of the input's own that
// is removed after. Checks: every row is found by its key; each bound control, played on the
// control channel, gives nothing or a command from MIDI with finite numbers; the learned table
// saved and read back gives the same bindings.

#include "fuzzsupport.h"

#include "show/json.h"
#include "show/stageappinfo.h"
#include "stage/stagecommand.h"
#include "stage/stageinputsetup.h"
#include "stage/stagemidimap.h"
#include "stage/stagemidiparser.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

using km::fuzz::require;

namespace {

QStringList texts(const km::JsonValue &list)
{
    QStringList out;
    for (const km::JsonValue &element : list.elements) {
        if (element.isString() && out.size() < 64)
            out << element.text;
    }
    return out;
}

QStringList bindings(const km::StageMidiMap &map)
{
    QStringList out;
    for (const km::StageMidiBinding &row : map.rows())
        out << row.key + QLatin1Char(' ') + row.kind + QLatin1Char(' ') + QString::number(row.number);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    km::fuzz::silence();
    const km::fuzz::TwoParts input = km::fuzz::splitInput(data, size);
    const km::JsonValue app = km::parseJson(input.first);
    const km::AppControlMap declared = km::parseAppControlMap(app.value(QStringLiteral("control_map")));

    km::StageInputSetup setup;
    setup.controlMapPresent = declared.present;
    setup.controlChannel = declared.controlChannel;
    setup.controlChannelGiven = declared.controlChannelGiven;
    setup.controls = declared.entries;
    setup.pageNames = texts(app.value(QStringLiteral("pages")));
    setup.controlIds = texts(app.value(QStringLiteral("controls")));
    setup.appId = app.value(QStringLiteral("id")).toString();

    const km::fuzz::Scratch scratch;
    if (input.hasRest) {
        setup.learnedFolder = scratch.file(QStringLiteral("state"));
        require(QDir().mkpath(setup.learnedFolder));
        require(scratch.write(QStringLiteral("state/stage-controls.json"), input.rest));
    }

    km::StageMidiMap map;
    map.open(setup);
    const QList<km::StageMidiBinding> rows = map.rows();
    require(map.learnedCount() <= rows.size());
    for (const km::StageMidiBinding &row : rows) {
        const std::optional<km::StageMidiBinding> found = map.rowByKey(row.key);
        require(found.has_value() && found->key == row.key);
        if (!row.isBound())
            continue;
        require(row.number >= 0 && row.number <= 127);
        for (const int value : {0, 1, 64, 127}) {
            km::StageMidiMessage message;
            message.kind = row.kind;
            message.number = row.number;
            message.value = value;
            message.channel = map.controlChannelOn() ? map.controlChannel() : 1;
            message.onControlChannel = true;
            km::StageCommand command;
            if (!map.commandFor(message, &command))
                continue;
            require(command.source == km::SourceMidi && command.verb != km::StageCommand::NoVerb);
            require(std::isfinite(command.value) && std::isfinite(command.fadeInMs));
            // Off the control channel nothing happens.
            message.onControlChannel = false;
            km::StageCommand ignored;
            require(!map.commandFor(message, &ignored));
        }
    }

    if (input.hasRest && map.warning().isEmpty()) {
        const QStringList before = bindings(map);
        require(map.save());
        km::StageMidiMap again;
        again.open(setup);
        require(again.warning().isEmpty() && bindings(again) == before);
    }
    return 0;
}
