// Opening the show's stage app on the bus, and what the player tells it: app cues, the "after"
// block, song phases and the raw stage trigger codes.

#include "stage/stagebus.h"

#include "show/show.h"
#include "show/showindex.h"

#include <QDateTime>

namespace km {

namespace {

// Wall-clock time, used for the session header and for the repeat window of app cues. It is not
// the clock the rate buckets age on.
qint64 wallNow() { return QDateTime::currentMSecsSinceEpoch(); }

} // namespace

// The order matters. The document comes first because the session header takes its id from it,
// then the persistence, so that it is open when the first page's change is handed over, and last
// the page.
void StageBus::openShow(const StageBusSetup &setup, const Show *show)
{
    m_setup = setup;
    m_show = show;
    m_open = true;
    const QString sessionId =
        QStringLiteral("s-%1").arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    // The resumed flag alone is not enough: without an object to adopt, the document starts afresh
    // under the new session id.
    if (setup.resumed && setup.resumedState.isObject()) {
        m_document.adopt(setup.resumedState);
        countRoundsFrom(m_document.state);
        logActivity(SourcePlayer, QString(), QStringLiteral("resumed tonight's app state at rev %1").arg(m_document.rev),
                    QStringLiteral("info"), QString());
    } else {
        m_document.reset(sessionId, setup.app.id, setup.app.version);
    }

    // Without a state folder the persistence is never opened. A failed open is only logged as a
    // warning, and the app goes on opening either way.
    if (!setup.stateFolder.isEmpty()) {
        StageJson header = StageJson::makeObject();
        header.insert(QStringLiteral("session_id"), StageJson(m_document.sessionId()));
        header.insert(QStringLiteral("show_folder"), StageJson(setup.showFolder));
        header.insert(QStringLiteral("app_id"), StageJson(setup.app.id));
        header.insert(QStringLiteral("app_version"), StageJson(setup.app.version));
        header.insert(QStringLiteral("started_ms"), StageJson(wallNow()));
        QString error;
        if (!m_persistence.open(setup.stateFolder, header, &error))
            logActivity(SourcePlayer, QString(), error, QStringLiteral("warn"), QString());
    }

    // The document's own page wins, then the declared start page, then the first page the app
    // names. With a start page "intro" and a document that stands on "scores", the app opens on
    // "scores".
    QString first = setup.app.startPage;
    if (first.isEmpty() && !setup.pageNames.isEmpty())
        first = setup.pageNames.first();
    if (!m_document.pageName().isEmpty())
        first = m_document.pageName();
    // m_page stays empty then, and resendToHelper leaves out its page message.
    if (first.isEmpty())
        return;
    const int revBefore = m_document.rev;
    if (setPage(first, m_document.pageArgs(), false, 0.0, SourcePlayer, QString())) {
        // A page that left the revision where it was gives the writer nothing new. Opening does
        // not pass through submit, which otherwise hands changes over, so a command carrying only
        // its source stands in here.
        if (m_document.rev != revBefore) {
            StageCommand command;
            command.source = SourcePlayer;
            persistChange(command);
        }
    } else {
        logActivity(SourcePlayer, QString(),
                    QStringLiteral("the show opens on a page \"%1\" this app does not have").arg(first),
                    QStringLiteral("warn"), QString());
    }
}

// Needs a show and an armed song within range, and a valid cueIndex unless after is set; nothing
// is checked here, so callers check first. The hasArgs and hasFade flags are copied along, which
// keeps a value that was left out apart from an empty or zero one.
StageCommand StageBus::pageCommandFrom(int source, int cueIndex, bool after) const
{
    const Song &song = m_show->songs.at(m_armedSong);
    const AppCue &cue = after ? song.after : song.appCues.at(cueIndex);
    StageCommand command;
    command.verb = StageCommand::Page;
    command.verbText = StageCommand::verbName(StageCommand::Page);
    command.source = StageSource(source);
    command.page = cue.page;
    command.args = StageJson::fromJsonValue(cue.args);
    command.hasArgs = cue.hasArgs;
    command.fadeInMs = cue.fadeInMs;
    command.hasFade = cue.hasFadeInMs;
    return command;
}

void StageBus::noteAppCue(int index)
{
    if (!m_show || m_armedSong < 0 || m_armedSong >= m_show->songs.size())
        return;
    const Song &song = m_show->songs.at(m_armedSong);
    if (index < 0 || index >= song.appCues.size())
        return;
    const AppCue &cue = song.appCues.at(index);
    const qint64 now = wallNow();
    const auto handled = m_handledCues.constFind(index);
    // The same cue is dropped for two seconds after it was last let through: taken at 10000, it is
    // ignored at 11999 and runs again at 12000. A dropped repeat does not extend the window, and a
    // different page or different arguments pass at once.
    if (handled != m_handledCues.cend() && now - handled->handledMs <= 1999 && handled->page == cue.page
        && handled->argsText == cue.argsText)
        return;
    // Noted before the submit and whatever its outcome, so a refused command uses up the window
    // too.
    m_handledCues.insert(index, HandledCue {now, cue.page, cue.argsText});
    submit(pageCommandFrom(SourceCue, index, false));
}

// The argument only chooses the source written on the command. The page command itself is the same
// for the trigger and the backstop.
void StageBus::noteAfter(int fromBackstop)
{
    if (!m_show || m_armedSong < 0 || m_armedSong >= m_show->songs.size())
        return;
    if (!m_show->songs.at(m_armedSong).after.present)
        return;
    submit(pageCommandFrom(fromBackstop != 0 ? SourceBackstop : SourceTrigger, 0, true));
}

void StageBus::noteSongPhase(int phase, int songIndex, double clockMs)
{
    // Stored in every phase and without a range check, so each user of m_armedSong has to test it
    // against the show. After a song has ended it still names that song, which lets noteAfter find
    // its "after" block.
    m_armedSong = songIndex;
    m_clockMs = clockMs;
    if (phase == 0) {
        // Cue indexes count within one song. Left in place, cue 2 of the last song could suppress
        // an equal cue 2 of the next, or of the same song armed again.
        m_handledCues.clear();
        m_running = false;
    } else {
        m_running = phase == 1;
    }
    announceSong(phase, songIndex);
}

// Translates a raw code into the call the player could also make directly, so an app cue passes
// the same repeat check by either way. The show start leaves as a signal, not as a command.
void StageBus::noteStageTrigger(int cueIndex)
{
    int index = -1;
    switch (decodeTriggerCode(cueIndex, &index)) {
    case TriggerCodeKind::After:
        noteAfter(0);
        break;
    case TriggerCodeKind::AppCue:
        noteAppCue(index);
        break;
    case TriggerCodeKind::ShowStart:
        emit showStart();
        break;
    case TriggerCodeKind::None:
        break;
    }
}

// Gives the same keys for an index outside the show, with empty texts and song_select 0, so a
// reader needs no special case. Any phase other than 1 or 2 reads "armed".
StageJson StageBus::songInfo(int phase, int songIndex) const
{
    const Song *song = m_show && songIndex >= 0 && songIndex < m_show->songs.size() ? &m_show->songs.at(songIndex)
                                                                                     : nullptr;
    const char *phaseName = phase == 1 ? "started" : phase == 2 ? "ended" : "armed";
    StageJson info = StageJson::makeObject();
    info.insert(QStringLiteral("phase"), StageJson(QString::fromLatin1(phaseName)));
    info.insert(QStringLiteral("song_id"), StageJson(song ? song->songId : QString()));
    info.insert(QStringLiteral("title"), StageJson(song ? song->title : QString()));
    info.insert(QStringLiteral("artist"), StageJson(QString()));
    info.insert(QStringLiteral("year"), StageJson::makeNull());
    info.insert(QStringLiteral("fact"), StageJson(QString()));
    info.insert(QStringLiteral("song_select"), StageJson(qint64(song ? song->songSelect : 0)));
    info.insert(QStringLiteral("kind"),
                StageJson(song && song->kind == QLatin1String("interlude") ? QStringLiteral("interlude")
                                                                            : QStringLiteral("song")));
    return info;
}

void StageBus::announceSong(int phase, int songIndex)
{
    const StageJson info = songInfo(phase, songIndex);
    emitEvent(QStringLiteral("song"), info);
    queueForHelper(QStringLiteral("song"), info);
    // Queued after the song message, so the page hears of the new phase before it gets the
    // refreshed song and played lists.
    if (phase == 1 || phase == 2)
        queueShow();
}

} // namespace km
