/*
 * Prepares and starts the stage input in two steps. fillStageInputSetup collects the control map,
 * page names and OSC options early, and startStageInput later adds whether MIDI is open, which is
 * not known before, and starts the host.
 */
#include "stageinputstart.h"

#include "commandline.h"
#include "stagelogsink.h"

#include "platform/console.h"
#include "show/show.h"
#include "stage/stageinputhost.h"
#include "stage/stageinputsetup.h"

#include <QString>
#include <QStringList>

namespace km {

StageInputSetup fillStageInputSetup(const CommandLine &commandLine, const Show &show, const QStringList &pageNames,
                                    const QStringList &controlIds, const QString &stateFolder)
{
    const AppControlMap &map = show.stageApp.controlMap;
    StageInputSetup setup;
    setup.controlMapPresent = map.present;
    setup.controlChannel = map.controlChannel;
    setup.controlChannelGiven = map.controlChannelGiven;
    setup.controls = map.entries;
    setup.lightTriggerChannel = show.triggerChannel;
    setup.pageNames = pageNames;
    setup.controlIds = controlIds;
    setup.appId = show.stageApp.id;
    setup.learnedFolder = stateFolder;
    setup.osc.enabled = commandLine.isSet(QStringLiteral("stage-osc"));
    // The same option switches OSC on and carries its port. startStageRemote reads it with the
    // same default, so the two agree on the number.
    setup.osc.port = readPort(commandLine.value(QStringLiteral("stage-osc")), kStageOscPort);
    setup.osc.interfaceAddress = commandLine.value(QStringLiteral("stage-osc-interface"));
    setup.osc.allowedSenders = readSenders(commandLine.value(QStringLiteral("stage-osc-from")));
    return setup;
}

bool startStageInput(StageInputHost &input, StageInputSetup setup, bool midiOpen, StageHost &stage)
{
    setup.midiOpen = midiOpen;
    // Connected before the start, so that activity reported while starting is printed too.
    connectStageLogSink(&input, "stage input");
    if (!input.start(setup, &stage))
        return false;
    // MIDI and OSC are reported separately. OSC that was asked for but does not listen gives an
    // error line, yet the function still returns true because the input itself started.
    if (input.midiLive())
        outLine("stage app MIDI control on channel %d (%d learned)", input.midiControlChannel(), input.learnedCount());
    if (input.oscListening())
        outLine("stage app OSC on UDP port %d", input.oscPort());
    else if (setup.osc.enabled)
        errLine("stage app OSC: %s", safeText(input.oscError()).constData());
    return true;
}

} // namespace km
