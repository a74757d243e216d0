// The stage bus's reports: the snapshot a surface draws the app from, the health document it
// polls, and the console's "app status", "app log" and "app pages".

#include "stage/stagebus.h"

#include "platform/console.h"
#include "show/show.h"

#include <cmath>

namespace km {

namespace {

StageJson stringArray(const QStringList &texts)
{
    StageJson array = StageJson::makeArray();
    for (const QString &text : texts)
        array.append(StageJson(text));
    return array;
}

// Lets a setup without controls or rounds reach the surfaces as an empty list instead of a missing
// value.
StageJson arrayOrEmpty(const StageJson &value)
{
    return value.isArray() ? value : StageJson::makeArray();
}

void printLine(const QString &text)
{
    // The text goes in as an argument, not as the format, because page names and JSON may contain
    // percent signs.
    outLine("%s", local8(text).constData());
}

} // namespace

// Everything a surface needs to draw the app in one value, health included, so no second request
// is needed. It runs on the bus's thread, where the members do not change under it, and alters
// nothing itself.
StageJson StageBus::buildSnapshot() const
{
    StageJson player = StageJson::makeObject();
    player.insert(QStringLiteral("version"), StageJson(m_setup.playerVersion));
    player.insert(QStringLiteral("show"), StageJson(m_setup.showName));
    player.insert(QStringLiteral("show_folder"), StageJson(m_setup.showFolder));

    StageJson app = StageJson::makeObject();
    app.insert(QStringLiteral("id"), StageJson(m_setup.app.id));
    app.insert(QStringLiteral("version"), StageJson(m_setup.app.version));
    // An app without a name is shown under its id; printStatus does the same.
    app.insert(QStringLiteral("name"), StageJson(m_setup.app.name.isEmpty() ? m_setup.app.id : m_setup.app.name));
    app.insert(QStringLiteral("phase"), StageJson(helperPhaseName(m_helperPhase)));
    // The setup's own page list is preferred. If it is empty or not an array, the plain page names
    // take its place, so a reader may meet bare strings here.
    app.insert(QStringLiteral("pages"), m_setup.pages.isArray() && !m_setup.pages.items.isEmpty()
                                            ? m_setup.pages
                                            : stringArray(m_setup.pageNames));
    app.insert(QStringLiteral("controls"), arrayOrEmpty(m_setup.controls));
    app.insert(QStringLiteral("rounds"), arrayOrEmpty(m_setup.rounds));
    app.insert(QStringLiteral("page"), StageJson(m_page));
    app.insert(QStringLiteral("args"), m_pageArgs);
    app.insert(QStringLiteral("visible"), StageJson(m_wallVisible));
    app.insert(QStringLiteral("opacity"), StageJson(m_wallOpacity));

    StageJson state = StageJson::makeObject();
    state.insert(QStringLiteral("rev"), StageJson(qint64(m_document.rev)));
    state.insert(QStringLiteral("doc"), m_document.state);

    // Null when no song is armed or the index lies outside the show. The fields below then fall
    // back to -1, an empty title and no cues.
    const Song *armed = m_show && m_armedSong >= 0 && m_armedSong < m_show->songs.size()
        ? &m_show->songs.at(m_armedSong)
        : nullptr;
    StageJson show = StageJson::makeObject();
    // This is the song's song_select, not its place in the show: the first song with song_select
    // 12 gives 12. It matches the "song_select" of the entries in "songs".
    show.insert(QStringLiteral("armed"), StageJson(qint64(armed ? armed->songSelect : -1)));
    show.insert(QStringLiteral("title"), StageJson(armed ? armed->title : QString()));
    show.insert(QStringLiteral("running"), StageJson(m_running));
    // Cuts off the fraction towards zero, so 1234.9 becomes 1234 and -0.5 becomes 0.
    show.insert(QStringLiteral("clock_ms"), StageJson(qint64(std::trunc(m_clockMs))));
    show.insert(QStringLiteral("cue_count"), StageJson(qint64(armed ? armed->cues.size() : 0)));
    show.insert(QStringLiteral("kind"),
                StageJson(armed && armed->kind == QLatin1String("interlude") ? QStringLiteral("interlude")
                                                                              : QStringLiteral("song")));
    show.insert(QStringLiteral("songs"), songList());
    show.insert(QStringLiteral("played"), playedList());

    // The document keeps only the id of the open round here; the record itself lies under that id
    // in "rounds". Both an id that is not a string and an id without a record give null.
    const StageJson &openRound = m_document.state.value(QStringLiteral("open_round"));
    StageJson round = StageJson::makeNull();
    if (openRound.kind == StageJson::String) {
        const StageJson &record = m_document.state.value(QStringLiteral("rounds")).value(openRound.text);
        if (record.kind != StageJson::Undefined)
            round = record;
    }
    const StageJson &vote = m_document.state.value(QStringLiteral("vote"));

    StageJson log = StageJson::makeArray();
    // Limited to 50 entries, which bounds what the log adds to each snapshot.
    for (const StageActivityEntry &entry : m_activity.recent(50))
        log.append(activityEntryJson(entry));

    StageJson snapshot = StageJson::makeObject();
    snapshot.insert(QStringLiteral("player"), player);
    snapshot.insert(QStringLiteral("app"), app);
    snapshot.insert(QStringLiteral("state"), state);
    snapshot.insert(QStringLiteral("show"), show);
    snapshot.insert(QStringLiteral("round"), round);
    // An absent vote becomes an explicit null, so the key is there whether or not a vote exists.
    snapshot.insert(QStringLiteral("vote"), vote.kind == StageJson::Undefined ? StageJson::makeNull() : vote);
    snapshot.insert(QStringLiteral("health"), buildHealth());
    snapshot.insert(QStringLiteral("log"), log);
    return snapshot;
}

// Puts together what the helper, the remote, the relay, MIDI and the wall last reported. The
// values are as old as those reports; only the paint figures and the bus's own counters are
// fetched at the time of the call.
StageJson StageBus::buildHealth() const
{
    StageJson helper = StageJson::makeObject();
    // Taken from the phase alone. The process id and frame figures beside it are the last ones
    // reported and do not by themselves show that the engine runs.
    helper.insert(QStringLiteral("up"), StageJson(helperIsUp(m_helperPhase)));
    helper.insert(QStringLiteral("pid"), StageJson(qint64(m_enginePid)));
    helper.insert(QStringLiteral("fps"), StageJson(m_engineFps));
    helper.insert(QStringLiteral("last_frame_ms"), StageJson(qint64(m_lastFrameMs)));
    helper.insert(QStringLiteral("restarts"), StageJson(qint64(m_restarts)));
    helper.insert(QStringLiteral("engine"), StageJson(m_engine));
    helper.insert(QStringLiteral("detail"), StageJson(m_helperDetail));

    StageJson page = StageJson::makeObject();
    // Can be true while the helper's "up" is false, as during a reload the bus has taken itself.
    page.insert(QStringLiteral("ready"), StageJson(pageIsReady(m_helperPhase)));
    page.insert(QStringLiteral("page"), StageJson(m_page));
    page.insert(QStringLiteral("errors"), StageJson(qint64(m_pageErrors)));

    StageJson remote = StageJson::makeObject();
    remote.insert(QStringLiteral("listening"), StageJson(m_remoteListening));
    remote.insert(QStringLiteral("port"), StageJson(qint64(m_remotePort)));
    remote.insert(QStringLiteral("devices"), StageJson(qint64(m_remoteDevices)));
    remote.insert(QStringLiteral("clients"), StageJson(qint64(m_remoteClients)));
    remote.insert(QStringLiteral("addresses"), stringArray(m_remoteAddresses));

    StageJson relay = StageJson::makeObject();
    // An app that sets no server mode is reported as "off", not as an empty text.
    relay.insert(QStringLiteral("mode"),
                 StageJson(m_setup.app.serverMode.isEmpty() ? QStringLiteral("off") : m_setup.app.serverMode));
    relay.insert(QStringLiteral("connected"), StageJson(m_relayConnected));
    relay.insert(QStringLiteral("session"), StageJson(m_relaySession));
    relay.insert(QStringLiteral("rtt_ms"), StageJson(qint64(m_relayRttMs)));

    StageJson midi = StageJson::makeObject();
    // Channel 0 means that none was reported, and the app's own control map answers instead: a
    // reported 0 with 16 in the map gives 16, a reported 3 gives 3.
    midi.insert(QStringLiteral("control_channel"),
                StageJson(qint64(m_midiChannel != 0 ? m_midiChannel : m_setup.app.controlMap.controlChannel)));
    midi.insert(QStringLiteral("open"), StageJson(m_midiOpen));
    midi.insert(QStringLiteral("learned"), StageJson(qint64(m_midiLearned)));

    // These starting values are what health shows while no reader is installed: nothing painted
    // and, with -1, no last frame.
    qint64 painted = 0;
    double paintFps = 0.0;
    qint64 lastPaintMs = -1;
    if (m_wallStats)
        m_wallStats(&painted, &paintFps, &lastPaintMs);
    StageJson wall = StageJson::makeObject();
    wall.insert(QStringLiteral("slot"), StageJson(qint64(m_wallSlot)));
    wall.insert(QStringLiteral("level"), StageJson(qint64(m_wallLevel)));
    wall.insert(QStringLiteral("slots"), StageJson(qint64(m_wallSlotCount)));
    wall.insert(QStringLiteral("opacity"), StageJson(m_wallOpacity));
    wall.insert(QStringLiteral("painted"), StageJson(painted));
    wall.insert(QStringLiteral("paint_fps"), StageJson(paintFps));
    wall.insert(QStringLiteral("last_paint_ms"), StageJson(lastPaintMs));
    // What can really be seen, as against "wanted" below, which is only the switch. A wall
    // switched on at opacity 1.0 that has painted no frame is wanted but not visible, and so is
    // one faded to 0.
    wall.insert(QStringLiteral("visible"), StageJson(m_wallVisible && m_wallOpacity > 0 && painted > 0));
    wall.insert(QStringLiteral("wanted"), StageJson(m_wallVisible));

    StageJson bus = StageJson::makeObject();
    bus.insert(QStringLiteral("queue"), StageJson(qint64(m_outbox.size())));
    bus.insert(QStringLiteral("dropped"), StageJson(qint64(m_outbox.dropped)));
    // The persistence's counters are also touched by another thread, so this figure and "busy" are
    // read one after the other and need not describe the same instant.
    bus.insert(QStringLiteral("journal_pending"), StageJson(qint64(m_persistence.pendingLines())));
    bus.insert(QStringLiteral("busy"), StageJson(m_persistence.busy()));

    StageJson health = StageJson::makeObject();
    health.insert(QStringLiteral("helper"), helper);
    health.insert(QStringLiteral("page"), page);
    health.insert(QStringLiteral("remote"), remote);
    health.insert(QStringLiteral("relay"), relay);
    health.insert(QStringLiteral("midi"), midi);
    health.insert(QStringLiteral("wall"), wall);
    health.insert(QStringLiteral("bus"), bus);
    return health;
}

void StageBus::printStatus()
{
    const QString name = m_setup.app.name.isEmpty() ? m_setup.app.id : m_setup.app.name;
    // All the texts go into one call of arg, which fills the places in a single pass, so a "%1"
    // inside an app or page name stays as it is. The last place brings its own comma, giving for
    // example: app "Quiz" live, page scores, opacity 0.50, hidden.
    printLine(QStringLiteral("app \"%1\" %2, page %3, opacity %4%5")
                  .arg(name, helperPhaseName(m_helperPhase), m_page.isEmpty() ? QStringLiteral("(none)") : m_page,
                       QString::number(m_wallOpacity, 'f', 2),
                       m_wallVisible ? QString() : QStringLiteral(", hidden")));
    // The same document that surfaces poll, on one line, so console and surfaces can be compared
    // directly.
    printLine(QString::fromUtf8(buildHealth().toCompactJson()));
}

void StageBus::printLog()
{
    const QList<StageActivityEntry> entries = m_activity.recent(20);
    // Says so in words, so that an empty log is not mistaken for a command that did nothing.
    if (entries.isEmpty()) {
        printLine(QStringLiteral("the app has done nothing yet"));
        return;
    }
    for (const StageActivityEntry &entry : entries)
        printLine(StageActivityLog::line(entry));
}

// The first line is the page the bus is on now, the second the names the setup declares. The names
// come from pageNames, even when the snapshot sends the fuller page list.
void StageBus::printPages()
{
    printLine(QStringLiteral("page %1").arg(m_page.isEmpty() ? QStringLiteral("(none)") : m_page));
    printLine(QStringLiteral("pages: %1")
                  .arg(m_setup.pageNames.isEmpty() ? QStringLiteral("(the app declares none)")
                                                   : m_setup.pageNames.join(QStringLiteral(", "))));
}

} // namespace km
