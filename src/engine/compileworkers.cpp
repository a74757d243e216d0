#include "compileworkers.h"

#include "compilepart.h"
#include "cuecompiler.h"
#include "cueplan.h"
#include "show/rig.h"
#include "show/song.h"

#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace km {

struct CompileWorkers::Pool {
    int threads = 1;
    int smallRig = kSmallRig;

    // The caller's thread only.
    CuePlan plan;
    QList<Fixture> cutFrom; // the rig the runs were cut for, while it is unchanged
    std::vector<LitCue> lit;
    std::vector<int> litIndices;
    std::vector<int> renders; // look tables to make before the runs
    std::deque<CompilePart> parts; // a deque: the parts stay put as more are made
    int runs = 1;                  // the first runs parts are this rig's
    bool late = false;             // a compile was left to finish in the background

    // Shared with the pool's threads, under mutex.
    std::mutex mutex;
    std::condition_variable wake; // pieces to take, or stopping
    std::condition_variable finished;
    // A compile hands out work in two rounds: the look renders it needs first, then the runs.
    enum class Round { Renders, Runs };
    Round round = Round::Runs;
    int next = 0;  // the next piece of the round to take
    int done = 0;  // pieces finished
    int total = 0; // pieces of the round under way
    double tMs = 0;
    bool stopping = false;
    std::function<void()> beforeRun;
    std::vector<std::thread> pool;

    void cut(const Rig &rig);
    void startThreads();
    void serve();
    void work(Round what, int index, double at);
    // Hands out the round's pieces, takes them on the caller's thread too; false when the
    // pool's threads had not finished theirs by the deadline.
    bool runRound(Round what, int pieces, double at, std::chrono::steady_clock::time_point deadline);
};

namespace {

int processorsToRun()
{
    // The processors this process may run on (taskset counts), not the machine's.
    return std::max(1, QThread::idealThreadCount());
}

} // namespace

CompileWorkers::CompileWorkers(int threads)
    : m_pool(std::make_unique<Pool>())
{
    m_pool->threads = std::clamp(threads > 0 ? threads : processorsToRun(), 1, kMaxThreads);
    m_pool->parts.emplace_back();
}

CompileWorkers::~CompileWorkers()
{
    {
        std::lock_guard lock(m_pool->mutex);
        m_pool->stopping = true;
    }
    m_pool->wake.notify_all();
    for (std::thread &thread : m_pool->pool)
        thread.join();
}

int CompileWorkers::threads() const
{
    return m_pool->threads;
}

void CompileWorkers::setSmallRig(int fixtures)
{
    m_pool->smallRig = fixtures;
    m_pool->cutFrom = {}; // cut again on the next compile
}

void CompileWorkers::setBeforeRunForTesting(std::function<void()> hook)
{
    std::lock_guard lock(m_pool->mutex);
    m_pool->beforeRun = std::move(hook);
}

void CompileWorkers::Pool::cut(const Rig &rig)
{
    // Whole universes in runs of about equal fixture counts, a few more runs than threads,
    // so that a thread that finishes early takes another.
    cutFrom = rig.fixtures;
    runs = 1;
    parts[0].firstUniverse = INT_MIN;
    parts[0].lastUniverse = INT_MAX;
    if (threads < 2 || rig.fixtures.size() < smallRig)
        return;
    std::vector<std::pair<int, int>> perUniverse; // (universe, fixtures)
    {
        std::vector<int> universes;
        universes.reserve(std::size_t(rig.fixtures.size()));
        for (const Fixture &fixture : rig.fixtures)
            universes.push_back(fixture.universe);
        std::sort(universes.begin(), universes.end());
        for (int universe : universes) {
            if (perUniverse.empty() || perUniverse.back().first != universe)
                perUniverse.emplace_back(universe, 0);
            ++perUniverse.back().second;
        }
    }
    const int wanted = std::min(int(perUniverse.size()), threads * 2);
    if (wanted < 2)
        return;
    const double share = double(rig.fixtures.size()) / wanted;
    runs = 0;
    int inRun = 0;
    int left = int(perUniverse.size());
    for (std::size_t u = 0; u < perUniverse.size(); ++u, --left) {
        if (inRun == 0) {
            if (std::size_t(runs) == parts.size())
                parts.emplace_back();
            parts[std::size_t(runs)].firstUniverse = runs == 0 ? INT_MIN : perUniverse[u].first;
            ++runs;
        }
        inRun += perUniverse[u].second;
        // Close the run once it has its share, or when each run still to come needs one of
        // the universes left.
        const int runsLeft = wanted - runs;
        if (runsLeft > 0 && (inRun >= share || left - 1 <= runsLeft)) {
            parts[std::size_t(runs - 1)].lastUniverse = perUniverse[u].first;
            inRun = 0;
        }
    }
    parts[std::size_t(runs - 1)].lastUniverse = INT_MAX;
}

void CompileWorkers::Pool::startThreads()
{
    while (int(pool.size()) < threads - 1)
        pool.emplace_back([this] { serve(); });
}

void CompileWorkers::Pool::serve()
{
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || next < total; });
        if (stopping)
            return;
        const int index = next++;
        const Round what = round;
        const double at = tMs;
        const std::function<void()> hook = beforeRun;
        lock.unlock();
        if (hook)
            hook();
        work(what, index, at);
        lock.lock();
        if (++done == total)
            finished.notify_all();
    }
}

void CompileWorkers::Pool::work(Round what, int index, double at)
{
    if (what == Round::Renders)
        plan.makeTable(renders[std::size_t(index)]);
    else
        compilePart(plan, lit, at, parts[std::size_t(index)]);
}

bool CompileWorkers::Pool::runRound(Round what, int pieces, double at, std::chrono::steady_clock::time_point deadline)
{
    {
        std::lock_guard lock(mutex);
        round = what;
        tMs = at;
        next = 0;
        done = 0;
        total = pieces;
    }
    wake.notify_all();
    // The caller's thread takes pieces too, until none is left to take.
    for (;;) {
        int index;
        {
            std::lock_guard lock(mutex);
            if (next >= total)
                break;
            index = next++;
        }
        work(what, index, at);
        std::lock_guard lock(mutex);
        ++done;
    }
    std::unique_lock lock(mutex);
    if (!finished.wait_until(lock, deadline, [this] { return done == total; })) {
        late = true;
        return false;
    }
    return true;
}

CompileWorkers::Outcome CompileWorkers::compile(const QList<Cue> &entries, const LookIndex &looks, const Rig &rig,
                                                const ProfileIndex &profiles, double tMs, const QString &curve,
                                                std::chrono::steady_clock::time_point deadline,
                                                ChannelValues &values)
{
    Pool &p = *m_pool;
    if (p.late) {
        std::lock_guard lock(p.mutex);
        if (p.done < p.total)
            return Outcome::Late;
        p.late = false;
    }
    if (!p.cutFrom.isSharedWith(rig.fixtures))
        p.cut(rig);
    p.plan.prepare(entries, looks, rig, profiles, curve);
    const bool moving = litCues(p.plan, tMs, curve == QLatin1StringView("equal_power"), p.lit);
    if (p.runs == 1 || p.lit.empty()) {
        // One run is the whole rig; with nothing lit, any run's empty merge is the result.
        compilePart(p.plan, p.lit, tMs, p.parts[0]);
        values = p.parts[0].merge.finish();
        return Outcome::Done;
    }
    // What the runs look up while they run is worked out here, so that they only read the plan.
    p.litIndices.clear();
    for (const LitCue &lit : p.lit)
        p.litIndices.push_back(lit.cue);
    p.plan.readyForThreads(p.litIndices, moving, p.renders);
    p.startThreads();
    if (!p.renders.empty() && !p.runRound(Pool::Round::Renders, int(p.renders.size()), tMs, deadline))
        return Outcome::Late;
    if (!p.runRound(Pool::Round::Runs, p.runs, tMs, deadline))
        return Outcome::Late;
    ChannelValues result;
    for (int r = 0; r < p.runs; ++r)
        p.parts[std::size_t(r)].merge.finishInto(result);
    values = std::move(result);
    return Outcome::Done;
}

} // namespace km
