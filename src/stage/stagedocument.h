#pragma once
// The stage app's state document: one JSON object with the player's reserved members (rev,
// session, app, page, rounds, open round, vote, played songs) beside the app's own members and
// the teams' scores. Every change builds a whole candidate, checks the size limits and only
// then swaps it in and counts a revision, so a refused change leaves nothing half-applied.
//
// Threading: used only on the "stage" thread (the bus's); no lock.

#include "stage/stagejson.h"

#include <QString>
#include <QStringList>

namespace km {

class StageDocument {
public:
    // Largest accepted measures of a candidate document.
    static constexpr int kMaxDepth = 8;
    static constexpr int kMaxMembers = 200;
    static constexpr int kMaxElements = 500;
    static constexpr int kMaxBytes = 262144;

    StageJson state;
    int rev = 0;
    StageJson lastChange;
    bool lastChangeReplaces = false;

    StageDocument();

    QString sessionId() const;
    QString pageName() const;
    StageJson pageArgs() const;
    static bool isReservedKey(const QString &key);
    static QStringList reservedKeys();

    // Checks the limits ("err.too_big"), counts a revision and stamps it into "rev". A
    // document at the largest revision takes no more changes ("err.too_big"), so rev never
    // wraps. lastChange is left to the caller.
    bool replaceState(const StageJson &candidate, QString *error = nullptr);
    void reset(const QString &sessionId, const QString &appId, const QString &appVersion);
    void startSession(const QString &sessionId, const QString &appId, const QString &appVersion);
    void adopt(const StageJson &resumed);

    // These refuse with "err.too_big" (or "err.args" for a score that is not finite) and leave
    // everything as it was; true when the change was made.
    bool setPage(const QString &name, const StageJson &args, qint64 sinceMs, QString *error = nullptr);
    bool setScore(const QString &team, double value, QString *error = nullptr);
    // The team's new score (current plus delta), also when the change was refused.
    double addScore(const QString &team, double delta, QString *error = nullptr);
    bool markPlayed(const QString &songId, bool played, QString *error = nullptr);
    bool setVote(const StageJson &vote, QString *error = nullptr);

    // "err.args" for a patch that is not an Object or whose merge would leave no Object (a lone
    // "$append"), "err.reserved" for a reserved key unless allowed, "err.too_big".
    bool patchState(const StageJson &patch, bool allowReserved, QString *error = nullptr);
    // Replaces the app's own members and "scores"; the reserved members stay.
    bool replaceAppState(const StageJson &newState, QString *error = nullptr);

private:
    bool commitPatch(const StageJson &candidate, const StageJson &change, QString *error);
};

} // namespace km
