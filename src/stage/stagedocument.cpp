/*
 * Holds one JSON object of stage state together with the last change made to it. Each setter
 * copies the state, alters the copy and hands it to commitPatch with a small patch; replaceState
 * then checks the limits, swaps the copy in and raises rev. lastChange and lastChangeReplaces tell
 * a reader whether to merge that change or to take it as the whole state. Starting or resuming a
 * session writes the state directly, without the limits.
 */
#include "stage/stagedocument.h"

#include "stage/stagecommand.h"

#include <climits>
#include <cmath>

namespace km {

namespace {

// "scores" is not in this list, so patchState takes it as an app member and replaceAppState does
// not carry it over.
const char *const kReserved[] = {"rev", "session_id", "app", "page", "rounds", "open_round", "played", "vote"};

// Returns false so that a caller can refuse in one statement; a null error pointer is allowed and
// drops the code.
bool refuse(QString *error, const char *code)
{
    if (error)
        *error = QLatin1String(code);
    return false;
}

StageJson singleMember(const char *key, const StageJson &value)
{
    StageJson change = StageJson::makeObject();
    change.insert(QLatin1String(key), value);
    return change;
}

} // namespace

StageDocument::StageDocument()
{
    state = StageJson::makeObject();
    state.insert(QStringLiteral("rev"), StageJson(qint64(0)));
}

QString StageDocument::sessionId() const
{
    return state.value(QStringLiteral("session_id")).toString(QLatin1String(""));
}

QString StageDocument::pageName() const
{
    return state.value(QStringLiteral("page")).value(QStringLiteral("name")).toString(QLatin1String(""));
}

// The caller gets an Object in every case: args of another kind come back as an empty one.
StageJson StageDocument::pageArgs() const
{
    const StageJson &args = state.value(QStringLiteral("page")).value(QStringLiteral("args"));
    return args.kind == StageJson::Object ? args : StageJson::makeObject();
}

bool StageDocument::isReservedKey(const QString &key)
{
    for (const char *reserved : kReserved) {
        if (key == QLatin1String(reserved))
            return true;
    }
    return false;
}

QStringList StageDocument::reservedKeys()
{
    QStringList keys;
    for (const char *reserved : kReserved)
        keys.append(QLatin1String(reserved));
    return keys;
}

bool StageDocument::replaceState(const StageJson &candidate, QString *error)
{
    // A measure equal to its limit passes: an array of 500 elements is taken, one of 501 is
    // refused. These tests come first, so a candidate that fails them is never turned into text.
    if (candidate.depth() > kMaxDepth || candidate.widestObject() > kMaxMembers
        || candidate.longestArray() > kMaxElements)
        return refuse(error, StageError::TooBig);
    if (candidate.toCompactJson().size() > kMaxBytes)
        return refuse(error, StageError::TooBig);
    // Tested before anything is changed, because ++rev at INT_MAX would overflow a signed int.
    if (rev == INT_MAX)
        return refuse(error, StageError::TooBig);
    if (error)
        error->clear();
    state = candidate;
    ++rev;
    // Whatever revision the candidate carried is overwritten: with rev at 7, a candidate that says
    // 50 is stored with 8.
    state.insert(QStringLiteral("rev"), StageJson(qint64(rev)));
    return true;
}

// Sets rev back to 0 and leaves lastChange alone; startSession adds the revision and the change on
// top.
void StageDocument::reset(const QString &sessionId, const QString &appId, const QString &appVersion)
{
    rev = 0;
    StageJson app = StageJson::makeObject();
    app.insert(QStringLiteral("id"), StageJson(appId));
    app.insert(QStringLiteral("version"), StageJson(appVersion));
    state = StageJson::makeObject();
    state.insert(QStringLiteral("rev"), StageJson(qint64(0)));
    state.insert(QStringLiteral("session_id"), StageJson(sessionId));
    state.insert(QStringLiteral("app"), app);
    state.insert(QStringLiteral("page"), StageJson::makeNull());
    state.insert(QStringLiteral("rounds"), StageJson::makeObject());
    state.insert(QStringLiteral("open_round"), StageJson::makeNull());
    state.insert(QStringLiteral("vote"), StageJson::makeNull());
    state.insert(QStringLiteral("played"), StageJson::makeArray());
}

void StageDocument::startSession(const QString &sessionId, const QString &appId, const QString &appVersion)
{
    // Saved first because reset sets rev to 0. Revisions go on rising across sessions: a document
    // at 41 starts the next session at 42.
    const int previous = rev;
    reset(sessionId, appId, appVersion);
    rev = previous == INT_MAX ? previous : previous + 1;
    state.insert(QStringLiteral("rev"), StageJson(qint64(rev)));
    // Copied after the stamp, so the announced whole state holds the new revision.
    lastChange = state;
    lastChangeReplaces = true;
}

void StageDocument::adopt(const StageJson &resumed)
{
    state = resumed.kind == StageJson::Object ? resumed : StageJson::makeObject();
    const StageJson &stored = state.value(QStringLiteral("rev"));
    // A revision that is not a Number, or is negative, counts as 0; the stamp below then makes the
    // member agree with rev.
    rev = stored.kind == StageJson::Number ? stored.toInt(0) : 0;
    if (rev < 0)
        rev = 0;
    state.insert(QStringLiteral("rev"), StageJson(qint64(rev)));
}

bool StageDocument::commitPatch(const StageJson &candidate, const StageJson &change, QString *error)
{
    // On a refusal lastChange still describes the last accepted change.
    if (!replaceState(candidate, error))
        return false;
    lastChange = change;
    lastChangeReplaces = false;
    return true;
}

bool StageDocument::setPage(const QString &name, const StageJson &args, qint64 sinceMs, QString *error)
{
    StageJson page = StageJson::makeObject();
    page.insert(QStringLiteral("name"), StageJson(name));
    page.insert(QStringLiteral("args"), args.kind == StageJson::Object ? args : StageJson::makeObject());
    page.insert(QStringLiteral("since_ms"), StageJson(sinceMs));
    StageJson candidate = state;
    candidate.insert(QStringLiteral("page"), page);
    return commitPatch(candidate, singleMember("page", page), error);
}

bool StageDocument::setScore(const QString &team, double value, QString *error)
{
    // No file or peer could read an infinite score back.
    if (!std::isfinite(value))
        return refuse(error, StageError::Args);
    const StageJson &current = state.value(QStringLiteral("scores"));
    StageJson scores = current.kind == StageJson::Object ? current : StageJson::makeObject();
    scores.insert(team, StageJson(value));
    StageJson candidate = state;
    candidate.insert(QStringLiteral("scores"), scores);
    // The patch names one team only, as in {"scores": {"red": 5}}, so merging it keeps the other
    // teams' scores.
    StageJson one = StageJson::makeObject();
    one.insert(team, StageJson(value));
    return commitPatch(candidate, singleMember("scores", one), error);
}

double StageDocument::addScore(const QString &team, double delta, QString *error)
{
    const StageJson &scores = state.value(QStringLiteral("scores"));
    const double current = scores.kind == StageJson::Object ? scores.value(team).toDouble(0.0) : 0.0;
    const double sum = current + delta;
    // The result is dropped, so only error tells of a refusal: from 10 with a delta of 5 the
    // caller gets 15 while the state keeps 10.
    setScore(team, sum, error);
    return sum;
}

// Builds the list anew. Marking keeps every item and appends the song if it is absent; unmarking
// drops each match, so [a, b, a] without a becomes [b]. A call that alters nothing still counts a
// revision.
bool StageDocument::markPlayed(const QString &songId, bool played, QString *error)
{
    const StageJson &current = state.value(QStringLiteral("played"));
    const StageJson before = current.kind == StageJson::Array ? current : StageJson::makeArray();
    StageJson list = StageJson::makeArray();
    bool found = false;
    for (const StageJson &item : before.items) {
        // The kind test keeps an item that is not a String from matching when its fallback text
        // happens to equal songId.
        const bool matches = item.toString(QString()) == songId && item.kind == StageJson::String;
        found = found || matches;
        if (played || !matches)
            list.items.append(item);
    }
    if (played && !found)
        list.items.append(StageJson(songId));
    StageJson candidate = state;
    candidate.insert(QStringLiteral("played"), list);
    return commitPatch(candidate, singleMember("played", list), error);
}

bool StageDocument::setVote(const StageJson &vote, QString *error)
{
    StageJson candidate = state;
    candidate.insert(QStringLiteral("vote"), vote);
    return commitPatch(candidate, singleMember("vote", vote), error);
}

bool StageDocument::patchState(const StageJson &patch, bool allowReserved, QString *error)
{
    if (patch.kind != StageJson::Object)
        return refuse(error, StageError::Args);
    // Only the top level is tested: {"mine": {"rev": 1}} passes. One reserved key refuses the
    // whole patch.
    if (!allowReserved) {
        for (const StageJsonMember &member : patch.members) {
            if (isReservedKey(member.key))
                return refuse(error, StageError::Reserved);
        }
    }
    const StageJson candidate = StageJson::applyPatch(state, patch);
    // A lone "$append" would turn the whole document into an array.
    if (candidate.kind != StageJson::Object)
        return refuse(error, StageError::Args);
    return commitPatch(candidate, patch, error);
}

bool StageDocument::replaceAppState(const StageJson &newState, QString *error)
{
    if (newState.kind != StageJson::Object)
        return refuse(error, StageError::Args);
    StageJson candidate = newState;
    // Reserved members come from the current state, whatever newState says. One that the current
    // state lacks is removed, so an app cannot bring it in this way.
    for (const char *reserved : kReserved) {
        const QString key = QLatin1String(reserved);
        if (state.contains(key))
            candidate.insert(key, state.value(key));
        else
            candidate.remove(key);
    }
    if (!replaceState(candidate, error))
        return false;
    // Taken from state, not newState, so that it includes the kept reserved members and the new
    // revision.
    lastChange = state;
    lastChangeReplaces = true;
    return true;
}

} // namespace km
