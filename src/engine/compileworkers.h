#pragma once
// A cue compile split over a small fixed pool of threads. The rig's universes are cut into a
// few runs of whole universes; each run is compiled by whichever thread takes it, the caller's
// included, and the runs are put together in universe order. A slot only ever meets fixtures
// of its own universe, and each run meets its fixtures cue by cue in the order of the compile
// on one thread, so the values are that compile's, byte for byte, whichever thread ran which
// run. A small rig (or one universe) is compiled on the caller's thread alone.
//
// Threading: one thread, the owner's, calls every member. The pool's threads start on the
// first compile that splits, and only ever work on a compile that the owner started. The
// owner never waits on them past the deadline it gives: a compile still running then is
// late; it finishes in the background and its values are dropped.

#include "channelvalues.h"
#include "show/showindex.h"

#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace km {

struct Cue;
struct Rig;

class CompileWorkers {
public:
    // The most threads a compile uses, the caller's included.
    static constexpr int kMaxThreads = 4;
    // Rigs with fewer fixtures compile on the caller's thread alone: handing work to another
    // thread costs more than it saves there.
    static constexpr int kSmallRig = 1000;

    // threads: how many threads compile, the caller's included (1..kMaxThreads); 0 takes
    // as many as the processors this process may run on, up to kMaxThreads.
    explicit CompileWorkers(int threads = 0);
    // Waits for a late compile to finish, then ends the threads.
    ~CompileWorkers();
    CompileWorkers(const CompileWorkers &) = delete;
    CompileWorkers &operator=(const CompileWorkers &) = delete;

    int threads() const;
    // Rigs with fewer fixtures than this compile on the caller's thread alone; tests lower it.
    void setSmallRig(int fixtures);

    enum class Outcome {
        Done, // values holds the compile
        Late  // values untouched: the pool had not finished by the deadline, or was still
              // finishing a late compile when this one was asked for
    };
    // As compileCues, with the same arguments. The containers are read while this call runs;
    // a late compile finishing in the background holds copies of what it still reads.
    Outcome compile(const QList<Cue> &entries, const LookIndex &looks, const Rig &rig, const ProfileIndex &profiles,
                    double tMs, const QString &curve, std::chrono::steady_clock::time_point deadline,
                    ChannelValues &values);

    // Tests: called on a pool thread (never the caller's) before each piece of work it takes.
    void setBeforeRunForTesting(std::function<void()> hook);

private:
    struct Pool;
    std::unique_ptr<Pool> m_pool;
};

} // namespace km
