/*
 * Works out the slot values of a list of cues at one moment. A compile prepares the plan, picks
 * the cues lit at that time with their fade levels, then walks the fixtures of their looks and
 * merges the values slot by slot. The order is fixed: lit cues are indexes into the prepared plan,
 * so preparing it again makes them stale. compilePart can cover the whole rig or a range of
 * universes, which lets a threaded compile share it.
 */
#include "cuecompiler.h"

#include "compilepart.h"
#include "cuemerge.h"
#include "cueplan.h"
#include "cuetimeline.h"
#include "encoder.h"
#include "fixturerender.h"
#include "show/look.h"
#include "show/rig.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

namespace km {

namespace {

// The buffers of the compiler, kept from one tick to the next on the thread that ticks.
struct CompileScratch {
    CuePlan plan;
    std::vector<LitCue> lit;
    // Keeps its default universe range, so it always covers the whole rig.
    CompilePart part;
};

} // namespace

double cueLevel(double t, double startMs, double durationMs, double fadeInMs, double fadeOutMs,
                const QString &curve)
{
    return cueLevel(t, startMs, durationMs, fadeInMs, fadeOutMs, curve == QLatin1StringView("equal_power"));
}

double cueLevel(double t, double startMs, double durationMs, double fadeInMs, double fadeOutMs, bool equalPower)
{
    // The end is exclusive: a cue from 1000 lasting 4000 is dark at 5000. A duration of zero or
    // less never lights.
    if (durationMs <= 0 || t < startMs || t >= startMs + durationMs)
        return 0;
    double x;
    // The fade-in is tested first, so it wins where the two fades overlap. With start 1000,
    // duration 4000 and fade-out 1000, t = 4500 gives (5000 - 4500) / 1000 = 0.5.
    if (fadeInMs > 0 && t < startMs + fadeInMs)
        x = (t - startMs) / fadeInMs;
    else if (fadeOutMs > 0 && t > startMs + durationMs - fadeOutMs)
        x = (startMs + durationMs - t) / fadeOutMs;
    else
        return 1;
    x = clamp01(x);
    // Halfway through a fade this gives sin(pi / 4), about 0.71, instead of 0.5.
    if (equalPower)
        return std::sin(x * std::numbers::pi * 0.5);
    return x;
}

QHash<QString, CueProgram> prepareCuePrograms(const Look &look, const Rig &rig, const ProfileIndex &profiles)
{
    CuePlan plan;
    const QString curve;
    // Prepared without cues or looks: the plan is needed here only for the rig and its profiles.
    plan.prepare({}, {}, rig, profiles, curve);
    std::vector<CueProgram> byFixture;
    plan.buildPrograms(look, byFixture);
    QHash<QString, CueProgram> table;
    for (std::size_t f = 0; f < byFixture.size(); ++f) {
        // byFixture runs parallel to rig.fixtures; an entry without a state is a fixture the look
        // does not reach. If two reached fixtures share an id, the later one replaces the earlier.
        if (byFixture[f].state)
            table.insert(rig.fixtures.at(qsizetype(f)).fixtureId, byFixture[f]);
    }
    return table;
}

bool litCues(const CuePlan &plan, double tMs, bool equalPower, std::vector<LitCue> &lit)
{
    lit.clear();
    bool anyMoving = false;
    const std::vector<PreparedCue> &cues = plan.cues();
    for (int i = 0; i < int(cues.size()); ++i) {
        const PreparedCue &cue = cues[std::size_t(i)];
        if (!cue.valid)
            continue;
        const double level = cueLevel(tMs, cue.startMs, cue.durationMs, cue.fadeInMs, cue.fadeOutMs, equalPower);
        // A cue at level 0, as in the first instant of its fade-in, is left out altogether, so it
        // does not yet take held channels from an older cue.
        if (!(level > 0))
            continue;
        // With start 1000 and move time 2000 the cue moves at 2500 (0.75) and has arrived at 3000
        // (1). Testing moveTimeMs first avoids dividing by zero.
        const bool moving = cue.moveEffect.active || (cue.moveTimeMs > 0 && (tMs - cue.startMs) / cue.moveTimeMs < 1);
        lit.push_back(LitCue{i, level, moving});
        anyMoving = anyMoving || moving;
    }
    return anyMoving;
}

void compilePart(CuePlan &plan, const std::vector<LitCue> &lit, double tMs, CompilePart &part)
{
    FixtureValues &values = part.values;
    CueMerge &merge = part.merge;
    // The merge still holds the previous compile. Resetting it even when nothing is lit is what
    // makes that result empty.
    merge.reset();
    const bool wholeRig = part.firstUniverse == INT_MIN && part.lastUniverse == INT_MAX;
    const auto byUniverse = [](const LookRender::Entry &entry, int universe) { return entry.universe < universe; };
    for (const LitCue &litCue : lit) {
        const int i = litCue.cue;
        const PreparedCue &cue = plan.cues()[std::size_t(i)];
        const double level = litCue.level;
        const bool colour = cue.effect.active && cue.effect.kind == EffectKind::Colour;
        const bool dimmer = cue.effect.active && cue.effect.kind == EffectKind::Dimmer;
        const bool moving = litCue.moving;
        // Every fixture the look reaches starts from its look render; only what moves, fades
        // or runs an effect is worked out again.
        const LookRender &look = plan.lookRender(i);
        // The render lists its fixtures by universe: the part's are one run of them.
        auto first = look.entries.begin();
        auto last = look.entries.end();
        if (!wholeRig) {
            first = std::lower_bound(first, last, part.firstUniverse, byUniverse);
            // Searching for lastUniverse + 1 finds the first entry past the part: for universes 1,
            // 1, 2, 3 and a part of 2 to 2, the run is the third entry alone. INT_MAX is handled
            // apart because adding 1 would overflow.
            last = part.lastUniverse == INT_MAX ? last : std::lower_bound(first, last, part.lastUniverse + 1, byUniverse);
        }
        part.renderer.startCue();
        for (auto it = first; it != last; ++it) {
            const LookRender::Entry &entry = *it;
            const ProfileChannels &channels = *entry.channels;
            const std::size_t count = channels.held.size();
            const std::uint8_t *base = look.values.data() + entry.offset;
            // Only position channels read where a fixture points: a fixture without them that
            // neither fades nor runs an effect merges its look render as it is.
            const bool moves = moving && !channels.axes.empty();
            // The exact comparison works because cueLevel returns a literal 1 outside the fades.
            if (!moves && !colour && !dimmer && level == 1.0) {
                merge.mergeFixture(entry.universe, entry.address, base, count, channels.held.data(), cue.startMs, i);
                continue;
            }
            const CueProgram &program = *entry.program;
            std::pair<double, double> position{entry.pan, entry.tilt};
            // The memo belongs to the part, so parts compiled on different threads do not write to
            // the same one.
            if (moves)
                position = moveProgramAt(plan, part.memo, i, entry.fixture, tMs);
            // Works on a copy, because the look render is shared with the other parts and must
            // stay as the look gives it.
            values.assign(base, base + count);
            // An effect has one kind, so colour and dimmer are never both true; the other branch
            // takes dimmer effects, plain fades and moves.
            if (colour) {
                part.renderer.recolour(*entry.light, channels, *program.state, cue.effect, cue.effectCodes,
                                       cue.palette.data(), int(cue.palette.size()), program, tMs - cue.startMs,
                                       level, moves, position.first, position.second, values);
            } else {
                part.renderer.finish(*entry.light, channels, *program.state, cue.effect, cue.effectCodes, program,
                                     tMs - cue.startMs, cue.durationMs, level, moves, position.first,
                                     position.second, values);
            }
            // The cue's index goes along as its position, which settles ties between cues that
            // start together.
            merge.mergeFixture(entry.universe, entry.address, values.data(), count, channels.held.data(),
                               cue.startMs, i);
        }
    }
}

ChannelValues compileCues(const QList<Cue> &entries, const LookIndex &looks, const Rig &rig,
                          const ProfileIndex &profiles, double tMs, const QString &curve)
{
    // One scratch per thread, so calls on different threads do not disturb each other and repeated
    // calls reuse the buffers.
    static thread_local CompileScratch scratch;
    scratch.plan.prepare(entries, looks, rig, profiles, curve);
    litCues(scratch.plan, tMs, curve == QLatin1StringView("equal_power"), scratch.lit);
    compilePart(scratch.plan, scratch.lit, tMs, scratch.part);
    return scratch.part.merge.finish();
}

ChannelValues compileCues(const CueTimeline &timeline, const LookIndex &looks, const Rig &rig,
                          const ProfileIndex &profiles, double tMs, const QString &curve)
{
    return compileCues(timeline.entries, looks, rig, profiles, tMs, curve);
}

} // namespace km
