/*
 * Turns the player's reports into member state, hands QML converted copies of it and announces
 * what changed. applyEvent sorts events by kind, while applySnapshot takes in several parts
 * together and clear() empties them. The order inside a handler matters: change the member, drop
 * the converted copy made from it, settle the waiting command, and only then emit, because
 * bindings and row models read back during the emit. The models are refreshed by the link's own
 * signals, connected in the constructor, so a change that is not announced does not reach their
 * rows.
 */
#include "ui/uicore/stagelink.h"

#include "ui/stagevalues.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QSet>

namespace km::ui {

namespace {

// The result is a reference, so the document has to stay alive and unchanged while it is in use.
const km::StageJson &member(const km::StageJson &document, const char *key)
{
    return document.value(QLatin1String(key));
}

QString textOf(const km::StageJson &document, const char *key, const QString &fallback = QString())
{
    return member(document, key).toString(fallback);
}

// Calls make only when the slot is empty. The optional tells "not converted yet" from "converted
// to an empty map", so an empty document is not converted again at each read. The reference holds
// until the slot is reset; the getters return a copy of it.
template <typename T, typename Make>
const T &kept(std::optional<T> &slot, Make make)
{
    if (!slot)
        slot = make();
    return *slot;
}

} // namespace

StageLink::StageLink(QObject *parent)
    : QObject(parent)
    , m_now([] { return QDeadlineTimer::current().deadline(); })
{
    // Only sets the pace; the timer is not started here.
    m_sweep.setInterval(kSweepMs);
    connect(&m_sweep, &QTimer::timeout, this, &StageLink::sweepPending);

    // Every change of the parts the rows are made from is announced by one of these, from every
    // place that makes it; connected here, before any screen binds, the rows are right by the
    // time a binding reads them.
    connect(this, &StageLink::appChanged, this, [this] {
        showPages();
        showControls();
    });
    connect(this, &StageLink::pageChanged, this, [this] {
        showPages();
        showControls();
    });
    // Page, control and score rows are built with what is waiting, so all three follow this
    // signal. The tally takes no pending keys and is left out.
    connect(this, &StageLink::pendingChanged, this, [this] {
        showPages();
        showControls();
        showScores();
    });
    connect(this, &StageLink::stateChanged, this, &StageLink::showScores);
    connect(this, &StageLink::roundChanged, this, &StageLink::showTally);
}

StageLink::~StageLink() = default;

QStringList StageLink::pageNames() const
{
    QStringList names;
    names.reserve(m_manifest.pages.size());
    for (const StageAppPage &page : m_manifest.pages)
        names.append(page.name);
    return names;
}

QVariantList StageLink::controls() const
{
    return kept(m_converted.controls, [this] { return mergedControls(); });
}

QVariantList StageLink::mergedControls() const
{
    // Works on a copy, so the manifest keeps its own defaults. A control "fog" with default 0.2
    // and a live value of 0.8 comes out with "value" 0.8; one without a live value comes out as
    // the manifest has it.
    QVariantList list = m_manifest.controlsList();
    for (QVariant &entry : list) {
        QVariantMap control = entry.toMap();
        const auto live = m_controlValues.constFind(control.value(QStringLiteral("id")).toString());
        if (live == m_controlValues.cend())
            continue;
        control.insert(QStringLiteral("value"), *live);
        // toMap returned a copy, so the changed map has to be written back.
        entry = control;
    }
    return list;
}

void StageLink::showPages()
{
    m_pagesModel.show(m_manifest, m_currentPage, m_pendingPage);
}

void StageLink::showControls()
{
    // keys() builds a new list at each call; both iterators below must come from this one list.
    const QList<QString> keys = m_pending.keys();
    m_controlsModel.show(m_manifest, m_controlValues, m_currentPage, QSet<QString>(keys.cbegin(), keys.cend()));
}

void StageLink::showScores()
{
    const QList<QString> keys = m_pending.keys();
    // scores() goes through the kept copy, so a change in the pending commands alone redraws the
    // rows without converting the document again.
    m_scoresModel.show(scores(), QSet<QString>(keys.cbegin(), keys.cend()));
}

void StageLink::showTally()
{
    m_tallyModel.show(roundTally());
}

QVariantMap StageLink::currentArgs() const
{
    return kept(m_converted.currentArgs, [this] { return jsonToMap(m_currentArgs); });
}
QVariantMap StageLink::roundSpec() const
{
    return kept(m_converted.roundSpec, [this] { return jsonToMap(m_roundSpec); });
}
QVariantMap StageLink::roundTally() const
{
    return kept(m_converted.roundTally, [this] { return jsonToMap(m_roundTally); });
}
// Scores, state and vote are all made from m_state, so whoever changes it must reset all three
// slots.
QVariantMap StageLink::scores() const
{
    return kept(m_converted.scores, [this] { return jsonToVariantMap(m_state, QStringLiteral("scores")); });
}
QVariantMap StageLink::state() const
{
    return kept(m_converted.state, [this] { return jsonToMap(m_state); });
}
QVariantMap StageLink::vote() const
{
    return kept(m_converted.vote, [this] { return jsonToVariantMap(m_state, QStringLiteral("vote")); });
}
QVariantMap StageLink::show() const
{
    return kept(m_converted.show, [this] { return jsonToMap(m_show); });
}
QVariantMap StageLink::health() const
{
    return kept(m_converted.health, [this] { return jsonToMap(m_health); });
}

void StageLink::setOnline(bool online)
{
    if (online == m_online)
        return;
    m_online = online;
    emit linkChanged();
}

void StageLink::setLinkState(const QString &state, int roundTripMs, const QString &note)
{
    if (state == m_linkState && roundTripMs == m_roundTripMs && note == m_linkNote)
        return;
    m_linkState = state;
    m_roundTripMs = roundTripMs;
    m_linkNote = note;
    emit linkChanged();
}

void StageLink::setPlayerName(const QString &name)
{
    if (name == m_playerName)
        return;
    m_playerName = name;
    emit appChanged();
}

void StageLink::setManifest(const StageAppManifest &manifest)
{
    m_manifest = manifest;
    // A value the player already confirmed outranks the manifest's default.
    for (const StageAppControl &control : std::as_const(m_manifest.controls)) {
        // Values stay in the table until clear(), so a manifest taken again does not move a
        // control back: with 0.8 stored and a default of 0.5, it stays at 0.8.
        if (!m_controlValues.contains(control.id))
            m_controlValues.insert(control.id, control.value);
    }
    m_converted.controls.reset();
    emit appChanged();
}

void StageLink::readWall(const km::StageJson &wall)
{
    // The current values are the fallbacks, so a report that leaves one out does not change it.
    m_visible = member(wall, "visible").toBool(m_visible);
    m_opacity = member(wall, "opacity").toDouble(m_opacity);
}

void StageLink::applySnapshot(const km::StageJson &snapshot)
{
    const km::StageJson &player = member(snapshot, "player");
    if (player.isObject()) {
        const QString name = textOf(player, "show");
        if (!name.isEmpty() && name != m_playerName) {
            m_playerName = name;
            emit appChanged();
        }
    }

    const km::StageJson &app = member(snapshot, "app");
    if (app.isObject()) {
        // A manifest already held is kept; the snapshot's description only fills in when there are
        // no pages yet.
        if (m_manifest.pages.isEmpty()) {
            const StageAppManifest described = StageAppManifest::fromSnapshot(app);
            if (!described.pages.isEmpty())
                setManifest(described);
        }
        m_appPhase = textOf(app, "phase", m_appPhase);
        // The page has no fallback, unlike the phase above: an app that reports no page clears the
        // current one.
        m_currentPage = textOf(app, "page");
        m_currentArgs = member(app, "args");
        readWall(app);
    }

    const km::StageJson &state = member(snapshot, "state");
    if (state.isObject()) {
        m_rev = member(state, "rev").toInt(m_rev);
        const km::StageJson &doc = member(state, "doc");
        if (doc.isObject())
            m_state = doc;
    }

    const km::StageJson &round = member(snapshot, "round");
    if (round.isObject()) {
        m_roundId = textOf(round, "round_id");
        m_roundKind = textOf(round, "kind");
        m_roundPhase = textOf(round, "phase");
        m_roundSpec = member(round, "spec");
        m_roundTally = member(round, "tally");
    } else {
        // Other missing parts keep their last value, but a missing round means that none is open.
        // The empty phase left here is what roundEventApplies goes by.
        m_roundId.clear();
        m_roundKind.clear();
        m_roundPhase.clear();
        m_roundSpec = km::StageJson();
        m_roundTally = km::StageJson();
    }

    const km::StageJson &show = member(snapshot, "show");
    if (show.isObject())
        m_show = show;

    const km::StageJson &health = member(snapshot, "health");
    if (health.isObject()) {
        m_health = health;
        // Read after the app's own wall fields, so the health report wins where both name a value.
        const km::StageJson &wall = member(health, "wall");
        if (wall.isObject())
            readWall(wall);
    }

    QStringList lines;
    for (const km::StageJson &entry : member(snapshot, "log").items) {
        const QString line = activityLine(entry);
        if (!line.isEmpty())
            lines.append(line);
    }
    // Replaced rather than appended, so a second snapshot does not double the lines.
    m_activityModel.replace(lines);

    // A reader of the earlier signals (a player name, a manifest) may have converted a part
    // that changed after them.
    m_converted = Converted();
    // Comes before the signals, so the rows they refresh no longer show anything as waiting.
    dropPending();

    emitEveryPart();
}

void StageLink::applyHealth(const km::StageJson &health)
{
    m_health = health;
    m_converted.health.reset();
    const km::StageJson &wall = member(health, "wall");
    if (wall.isObject()) {
        readWall(wall);
        emit wallChanged();
    }
    const km::StageJson &page = member(health, "page");
    // A health report only fills in a page not known yet; it never overrides the one that a page
    // event or a snapshot set.
    if (page.isObject() && m_currentPage.isEmpty()) {
        m_currentPage = textOf(page, "page");
        emit pageChanged();
    }
    emit healthChanged();
}

void StageLink::applyEvent(const km::StageJson &event)
{
    const QString kind = textOf(event, "evt");
    if (kind.isEmpty())
        return;
    if (kind == QLatin1String("snapshot")) {
        applySnapshot(event);
    } else if (kind == QLatin1String("ack")) {
        settleAck(event);
    } else if (kind == QLatin1String("page")) {
        m_currentPage = textOf(event, "page");
        m_currentArgs = member(event, "args");
        m_converted.currentArgs.reset();
        // Settled before pageChanged, so the rows drawn by that signal do not show the page as
        // still waiting.
        clearPending(QStringLiteral("page"));
        emit pageChanged();
    } else if (kind == QLatin1String("state")) {
        const km::StageJson &whole = member(event, "state");
        const km::StageJson &patch = member(event, "patch");
        // A whole document wins over a patch; with neither, the document stays and only the
        // revision can move. The revision is stored but not compared, so patches have to be fed in
        // the order they were made.
        if (whole.isObject())
            m_state = whole;
        else if (patch.isObject())
            m_state = km::StageJson::applyPatch(m_state, patch);
        m_rev = member(event, "rev").toInt(m_rev);
        m_converted.scores.reset();
        m_converted.state.reset();
        m_converted.vote.reset();
        settlePending(QString());
        emit stateChanged();
    } else if (kind == QLatin1String("round")) {
        const QString phase = textOf(event, "phase");
        const QString id = textOf(event, "round_id");
        // Leaves before anything is touched, so a late event of another round does not settle the
        // waiting "round" command either.
        if (!roundEventApplies(phase, id))
            return;
        // A tally after the close (the relay's final count comes with the close's answer) is
        // the closed round's result, not a reopening.
        if (phase != QLatin1String("tally") || m_roundPhase != QLatin1String("closed"))
            m_roundPhase = phase;
        // From here on an event changes only the fields it carries. A "tally" with just a count
        // keeps the id, kind and spec already shown.
        if (!id.isEmpty())
            m_roundId = id;
        const QString roundKind = textOf(event, "kind");
        if (!roundKind.isEmpty())
            m_roundKind = roundKind;
        if (member(event, "spec").isObject())
            m_roundSpec = member(event, "spec");
        if (member(event, "tally").isObject())
            m_roundTally = member(event, "tally");
        m_converted.roundSpec.reset();
        m_converted.roundTally.reset();
        clearPending(QStringLiteral("round"));
        emit roundChanged();
    } else if (kind == QLatin1String("control")) {
        const QString id = textOf(event, "id");
        const km::StageJson &value = member(event, "value");
        // Control values are held as numbers: true becomes 1.0, false 0.0, and a value that is not
        // a number falls back to 0.0.
        m_controlValues.insert(id, value.kind == km::StageJson::Bool ? (value.boolValue ? 1.0 : 0.0)
                                                                      : value.toDouble(0.0));
        m_converted.controls.reset();
        // The key is built from the id, such as "control:fog", so only the press of this control
        // is settled. The command has to be stored under the same text.
        clearPending(QStringLiteral("control:") + id);
        emit appChanged();
    } else if (kind == QLatin1String("app")) {
        m_appPhase = textOf(event, "phase", m_appPhase);
        const km::StageJson &detail = member(event, "detail");
        // Anything but text empties the detail, so the words of an earlier phase do not stay
        // beside the new one.
        m_appDetail = detail.kind == km::StageJson::String ? detail.text : QString();
        emit healthChanged();
    } else if (kind == QLatin1String("health")) {
        applyHealth(member(event, "health"));
    } else if (kind == QLatin1String("song")) {
        // Starts from the show already held, so its other fields survive; only title, artist and
        // phase are replaced.
        km::StageJson show = m_show.isObject() ? m_show : km::StageJson::makeObject();
        show.insert(QStringLiteral("title"), member(event, "title"));
        show.insert(QStringLiteral("artist"), member(event, "artist"));
        show.insert(QStringLiteral("phase"), member(event, "phase"));
        m_show = show;
        m_converted.show.reset();
        emit showChanged();
    } else if (kind == QLatin1String("log")) {
        const QString line = activityLine(event);
        if (!line.isEmpty()) {
            m_activityModel.append(line);
            emit activityChanged();
        }
    }
}

// Whether a round event speaks of the round this link shows. An opening always does. A close
// or a tally of another round (the previous one, whose close or count came late) does not: the
// bus sends those for any round of the document. A snapshot names no id, so while its round is
// the one shown, the first id that comes is taken as its own; a tally with no round shown, or
// after the snapshot said none is open, belongs to a round that has closed.
bool StageLink::roundEventApplies(const QString &phase, const QString &id) const
{
    if (phase == QLatin1String("open"))
        return true;
    // With no round shown a close still passes and its phase is stored, while a tally is refused.
    if (m_roundPhase.isEmpty())
        return phase != QLatin1String("tally");
    // With "r2" shown, a close of "r1" is refused, but one of "r2" or without an id is taken.
    return id.isEmpty() || m_roundId.isEmpty() || id == m_roundId;
}

QString StageLink::activityLine(const km::StageJson &entry)
{
    const QString text = textOf(entry, "text");
    if (text.isEmpty())
        return {};
    QString line;
    qint64 ts = 0;
    // A time beyond what 64 bits hold reads as no time, as does none at all.
    if (member(entry, "ts").toWholeNumber(&ts) && ts > 0) {
        // The time is in milliseconds and shown in local time. An entry with all three parts reads
        // "21:15:03  source  text"; a missing part takes its two spaces with it. A number too
        // large for a valid date gives an empty string and is left out as well.
        const QString time = QDateTime::fromMSecsSinceEpoch(ts).toString(QStringLiteral("HH:mm:ss"));
        if (!time.isEmpty())
            line += time + QStringLiteral("  ");
    }
    const QString source = textOf(entry, "source");
    if (!source.isEmpty())
        line += source + QStringLiteral("  ");
    line += text;
    return line;
}

void StageLink::clear()
{
    m_manifest = StageAppManifest();
    // Without this, the next app's controls with the same ids would start from the old app's
    // values instead of their defaults.
    m_controlValues.clear();
    m_currentPage.clear();
    m_currentArgs = km::StageJson();
    m_roundId.clear();
    m_roundKind.clear();
    m_roundPhase.clear();
    m_roundSpec = km::StageJson();
    m_roundTally = km::StageJson();
    m_state = km::StageJson();
    m_rev = 0;
    m_show = km::StageJson();
    m_health = km::StageJson();
    m_activityModel.clear();
    m_pending.clear();
    m_pendingPage.clear();
    // Has to come before the signals, or bindings would read maps converted from the app just
    // forgotten.
    m_converted = Converted();
    emitEveryPart();
    emit pendingChanged();
}

// A snapshot or a clear changes every part at once; the parts are announced in one order.
void StageLink::emitEveryPart()
{
    // appChanged and pageChanged both redraw the page and control rows, roundChanged the tally and
    // stateChanged the scores. pendingChanged is not in this list; clear() emits it itself.
    emit appChanged();
    emit pageChanged();
    emit wallChanged();
    emit roundChanged();
    emit stateChanged();
    emit showChanged();
    emit healthChanged();
    emit activityChanged();
}

} // namespace km::ui
