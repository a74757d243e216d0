// Test-only program: resumes a state folder as the player does at start-up, opens it and makes
// 1,000 changes of every kind as fast as it can, printing each revision on standard output as
// its journal line is queued. Then it waits to be killed.
//
// Usage: km_stage_crash_child FOLDER SEED

#include "platform/console.h"
#include "stage/stagecommand.h"
#include "stage/stagedocument.h"
#include "stage/stagepersistence.h"
#include "platform/ending/tlsexit.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QRandomGenerator>
#include <QStringList>

#include <unistd.h>

using km::StageDocument;
using km::StageJson;

namespace {

StageJson J(const char *text)
{
    return StageJson::parse(QByteArray(text));
}

// One change of the kind picked by step; false when the document refused it.
bool change(StageDocument &document, int step, QRandomGenerator &random)
{
    // Both names are drawn before the switch, even for kinds that use neither, so each call takes
    // at least two numbers from the generator. Moving the draws into the cases would change what a
    // given seed produces.
    const QString team = QStringLiteral("team%1").arg(random.bounded(4));
    const QString song = QStringLiteral("song%1").arg(random.bounded(12));
    switch (step % 12) {
    case 0:
        return document.setPage(QStringLiteral("page%1").arg(step % 5), J(R"({"n": [1, 2]})"), step);
    case 1:
        return document.setScore(team, random.bounded(100));
    case 2: {
        QString error;
        // The amount runs from -4.5 to 4.5 in whole steps, so it is never zero. Success is read
        // from the error text, not from a return value.
        document.addScore(team, random.bounded(10) - 4.5, &error);
        return error.isEmpty();
    }
    case 3:
        return document.markPlayed(song, true);
    case 4:
        return document.markPlayed(song, false);
    case 5:
        return document.setVote(J(R"({"yes": 3, "no": 1})"));
    case 6:
        return document.patchState(J(R"({"quiz": {"question": 4, "answers": {"a": "x"}}})"), false);
    case 7:
        return document.patchState(J(R"({"quiz": {"answers": null}, "tmp": null})"), false);
    case 8: {
        // Kept short so the document stays within its limits.
        if (document.state.value(QStringLiteral("log")).items.size() > 40)
            return document.patchState(J(R"({"log": ["reset"]})"), false);
        return document.patchState(J(R"({"log": {"$append": ["x", 1]}})"), false);
    }
    case 9:
        return document.patchState(J(R"({"rounds": {"r-000001": {"kind": "poll", "phase": "open"}},
                                         "open_round": "r-000001"})"),
                                   true);
    case 10:
        return document.patchState(J(R"({"open_round": null})"), true);
    default:
        // Of the steps that land here (11, 23, 35 and so on), 11, 131 and 251 start a session; the
        // others replace the app state.
        if (step % 120 == 11)
            document.startSession(QStringLiteral("s-%1").arg(step), QStringLiteral("quiz"), QStringLiteral("1"));
        else
            return document.replaceAppState(J(R"({"quiz": {"question": 1}, "tmp": true, "scores": {}})"));
        return true;
    }
}

} // namespace

int main(int argc, char **argv)
{
    km::skipTlsCleanupAtExit(); // as the player does
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        km::errLine("usage: km_stage_crash_child FOLDER SEED");
        return 2;
    }
    const QString folder = args.at(1);
    // A seed that is not a number becomes 0, and the run still goes ahead.
    QRandomGenerator random(args.at(2).toUInt());

    StageDocument document;
    const km::StageResume resumed = km::StagePersistence::resume(folder);
    for (const QString &message : resumed.messages)
        km::errLine("stage app: %s", km::local8(message).constData());
    if (resumed.resumed)
        document.adopt(resumed.document);
    else
        document.reset(QStringLiteral("s-first"), QStringLiteral("quiz"), QStringLiteral("1"));

    StageJson session = StageJson::makeObject();
    // Read only after adopt or reset, since either one settles which session the document is in.
    session.insert(QStringLiteral("session_id"), StageJson(document.sessionId()));
    km::StagePersistence persistence;
    QString error;
    if (!persistence.open(folder, session, &error)) {
        km::errLine("%s", km::local8(error).constData());
        return 1;
    }
    km::outLine("start %d", document.rev);
    for (int step = 0; step < 1000; ++step) {
        // The kind follows the counter plus the revision: if a change raises the revision by one,
        // the next call moves on by two. A refused change queues and prints nothing but still uses
        // up one of the 1,000 passes.
        if (!change(document, step + document.rev, random))
            continue;
        persistence.enqueue(document.rev, QDateTime::currentMSecsSinceEpoch(),
                            km::stageSourceName(step % 12), document.lastChange, document.lastChangeReplaces,
                            document.state);
        // Printed after enqueue returns, so a reader never sees a revision that was not handed
        // over first.
        km::outLine("%d", document.rev);
    }
    km::outLine("done");
    // pause() returns after a handled signal, hence the loop. Main never returns, so persistence
    // is never destroyed in an orderly way.
    for (;;)
        pause();
}
