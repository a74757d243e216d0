/*
 * Computes the channel values of a cue list at one moment, as a yardstick for the engine's
 * compile. referenceCompile() first resolves each cue to its look, effects and table of fixture
 * places, then takes the cues that are up at that time. For each fixture such a cue reaches,
 * moveAt() finds pan and tilt, render() turns them and the look into slot values, and the values
 * are merged into the result. Attribute slots go to the cue that started last, other slots to the
 * highest value. Prepared cues hold pointers into the looks and the program cache, so both must
 * outlive them.
 */
#pragma once
// The cue compile done the plain way: every lookup by id, every fixture encoded from its look
// on every call, moves found by walking back through the cues, and slots merged in a map.
// Slow, and written to be read against the rules; the engine's compile must give exactly
// what this gives.

#include "engine/channelvalues.h"
#include "engine/coloureffects.h"
#include "engine/cuecompiler.h"
#include "engine/dimmereffects.h"
#include "engine/effects.h"
#include "engine/encoder.h"
#include "engine/moveeffects.h"
#include "show/fixtureprofile.h"
#include "show/look.h"
#include "show/rig.h"
#include "show/showindex.h"
#include "show/song.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <tuple>

namespace km::test {

namespace reference {

// Where a fixture stands in a look.
struct Program {
    // Points into the look, which must stay unchanged while the table is in use.
    const LookState *state = nullptr;
    // The fixture's first head, counted in heads across the whole group; count is the group's
    // total in heads.
    int index = 0;
    int count = 0;
    int heads = 1;
};
using Programs = QHash<QString, Program>; // by fixture id

struct Prepared {
    // False for a cue whose look is unknown. It stays in the list so that indices still follow the
    // order of the entries.
    bool valid = false;
    double startMs = 0, durationMs = 0, fadeInMs = 0, fadeOutMs = 0, moveTimeMs = 0;
    const Look *look = nullptr;
    const Programs *programs = nullptr;
    // Holds a colour or dimmer effect; a move goes in moveEffect, so a cue can run one of each.
    Effect effect;
    Effect moveEffect;
};

// Null for an unknown profile or one without channels; the compile then skips the fixture.
inline const FixtureProfile *usableProfile(const ProfileIndex &profiles, const Fixture &fixture)
{
    const auto it = profiles.constFind(fixture.profileId);
    return it == profiles.constEnd() || it->channels.isEmpty() ? nullptr : &it.value();
}

// An unknown profile counts as one head, so a fixture that cannot be rendered still takes up a
// place in its group.
inline int headCount(const ProfileIndex &profiles, const Fixture &fixture)
{
    const auto it = profiles.constFind(fixture.profileId);
    return it == profiles.constEnd() || it->heads.isEmpty() ? 1 : int(it->heads.size());
}

inline Programs programsOf(const Look &look, const Rig &rig, const ProfileIndex &profiles)
{
    Programs table;
    for (const LookStateEntry &entry : look.states) {
        QList<const Fixture *> group;
        for (const Fixture &fixture : rig.fixtures) {
            if (fixture.groups.contains(entry.groupId))
                group.append(&fixture);
        }
        // Orders the group by stage position; a stable sort keeps fixtures at the same position in
        // rig order, so their effect places are well defined.
        std::stable_sort(group.begin(), group.end(), [](const Fixture *a, const Fixture *b) {
            return fixtureStagePercent(*a) < fixtureStagePercent(*b);
        });
        int count = 0;
        for (const Fixture *fixture : group)
            count += headCount(profiles, *fixture);
        // Fixtures with 1, 4 and 1 heads get the indices 0, 1 and 5 out of a count of 6.
        int index = 0;
        for (const Fixture *fixture : group) {
            const int heads = headCount(profiles, *fixture);
            // Inserting replaces an earlier entry, so a fixture in several groups follows the last
            // matching state of the look.
            table.insert(fixture->fixtureId, Program{&entry.state, index, count, heads});
            index += heads;
        }
    }
    return table;
}

inline const Program *programOf(const Prepared &cue, const Fixture &fixture)
{
    const auto it = cue.programs->constFind(fixture.fixtureId);
    return it == cue.programs->constEnd() ? nullptr : &it.value();
}

// Walks back to the cue a travelling move starts from; recursion, no memo.
inline std::pair<double, double> moveAt(const QList<Prepared> &cues, int i, const Fixture &fixture, double t,
                                 const QString &curve)
{
    const Prepared &p = cues.at(i);
    auto [pan, tilt] = lookPanTiltOf(*p.look, fixture);
    const Program *program = programOf(p, fixture);
    if (program && p.moveEffect.active) {
        double movedPan, movedTilt;
        // The move effect runs on the cue's own time. When it gives nothing, the look's pan and
        // tilt stand.
        if (moveEffectAt(p.moveEffect, pan, tilt, program->index, program->count, t - p.startMs, fixture.fixtureId,
                         &movedPan, &movedTilt)) {
            pan = movedPan;
            tilt = movedTilt;
        }
    }
    // Written as a negation so that a NaN move time also counts as no travel.
    if (!(p.moveTimeMs > 0))
        return {pan, tilt};
    const double x = (t - p.startMs) / p.moveTimeMs;
    if (!(x < 1))
        return {pan, tilt};
    int previous = -1;
    for (int j = 0; j < cues.size(); ++j) {
        const Prepared &c = cues.at(j);
        if (j == i || !c.valid || !programOf(c, fixture))
            continue;
        // Accepts just cues that come earlier by start time, then by list order. This also makes
        // the recursion end, since each call goes to a strictly earlier cue.
        if (!(c.startMs < p.startMs || (c.startMs == p.startMs && j < i)))
            continue;
        // The level is taken at the moment this cue starts, not at t: a cue that had already faded
        // out by then is no starting point.
        if (!(cueLevel(p.startMs, c.startMs, c.durationMs, c.fadeInMs, c.fadeOutMs, curve) > 0))
            continue;
        if (previous < 0 || c.startMs > cues.at(previous).startMs
            || (c.startMs == cues.at(previous).startMs && j > previous))
            previous = j;
    }
    // With no earlier cue up on this fixture, the travel starts from its home position.
    double startPan = clamp01(fixture.panHome);
    double startTilt = clamp01(fixture.tiltHome);
    // Evaluated at this cue's start, so the starting point stays fixed during the travel, even if
    // the earlier cue was itself still travelling then.
    if (previous >= 0)
        std::tie(startPan, startTilt) = moveAt(cues, previous, fixture, p.startMs, curve);
    // Before the cue starts x is negative and is held at 0. From 0.2 to 0.6 over 1000 ms, 250 ms
    // in gives 0.2 + 0.4 * 0.25 = 0.3.
    const double along = std::max(x, 0.0);
    return {startPan + (pan - startPan) * along, startTilt + (tilt - startTilt) * along};
}

inline QString colourText(int r, int g, int b)
{
    QString text = QStringLiteral("#");
    // Clamps, then writes two hex digits per component: 255, 9, 300 becomes "#FF09FF".
    for (int c : {r, g, b})
        text += QStringLiteral("%1").arg(std::clamp(c, 0, 255), 2, 16, QLatin1Char('0')).toUpper();
    return text;
}

inline FixtureValues render(const Fixture &fixture, const FixtureProfile &profile, const LookState &lookState,
                     const Effect &effect, const Program &program, double intoCue, double duration, double level,
                     double pan, double tilt, std::optional<double> zoom, std::optional<double> focus)
{
    FixtureState state;
    state.look = lookState;
    state.pan = pan;
    state.tilt = tilt;
    state.zoom = zoom;
    state.focus = focus;
    state.speed = panTiltSpeedOf(fixture);
    state.level = levelTrimOf(fixture);
    FixtureValues base = encodeFixture(profile, state);
    // One factor per head, 1 unless a dimmer effect changes it. There is at least one, because
    // headLevels[0] and the maximum are read below.
    std::vector<double> headLevels(std::size_t(std::max(program.heads, 1)), 1.0);
    int r, g, b;
    parseHexColour(lookState.color, r, g, b);
    for (int h = 0; h < int(headLevels.size()); ++h) {
        // The first head goes by the bare fixture id and the next ones by "id#1", "id#2", so that
        // name-keyed effects differ between heads.
        const QString name = h == 0 ? fixture.fixtureId : fixture.fixtureId + u'#' + QString::number(h);
        const int place = program.index + h;
        if (effect.kind == EffectKind::Colour) {
            int er, eg, eb;
            if (!colourEffectAt(effect, r, g, b, place, program.count, intoCue, name, &er, &eg, &eb))
                continue;
            FixtureState recoloured = state;
            recoloured.look.color = colourText(er, eg, eb);
            // The whole fixture is encoded again in the effect's colour, but on a profile with
            // heads just this head's channels are taken over. Channels outside the heads keep the
            // look's colour.
            const FixtureValues again = encodeFixture(profile, recoloured);
            if (profile.heads.isEmpty()) {
                base = again;
            } else if (h < profile.heads.size()) {
                for (int c : profile.heads.at(h))
                    base[std::size_t(c)] = again[std::size_t(c)];
            }
        } else if (effect.kind == EffectKind::Dimmer) {
            double headLevel;
            if (dimmerEffectAt(effect, place, program.count, intoCue, name, duration, &headLevel))
                headLevels[std::size_t(h)] = headLevel;
        }
    }
    FixtureValues out(base.size());
    if (profile.heads.isEmpty()) {
        for (std::size_t c = 0; c < base.size(); ++c)
            out[c] = isUnfadedChannel(profile, int(c)) ? dmx8(base[c]) : dmx8(base[c] * (level * headLevels[0]));
    } else {
        QHash<int, int> headOf;
        for (int h = 0; h < profile.heads.size(); ++h) {
            for (int c : profile.heads.at(h))
                headOf.insert(c, h);
        }
        // A channel that belongs to no head follows the brightest one. With heads at 0.2 and 0.8,
        // a shared channel at 200 and cue level 0.5 gives 200 * 0.5 * 0.8 = 80.
        const double highest = *std::max_element(headLevels.begin(), headLevels.end());
        for (std::size_t c = 0; c < base.size(); ++c) {
            const int head = headOf.value(int(c), -1);
            const double f = head >= 0 && head < int(headLevels.size()) ? headLevels[std::size_t(head)] : highest;
            // Keep the grouping of these products: another order can round differently in floating
            // point, and the results are meant to match exactly.
            out[c] = isUnfadedChannel(profile, int(c)) ? dmx8(base[c]) : dmx8((base[c] * level) * f);
        }
    }
    // Programmed values go in last and unscaled, so neither the cue level nor an effect changes
    // them. Offsets outside the fixture are ignored.
    for (const ProgramEntry &entry : lookState.program) {
        if (entry.offset >= 0 && entry.offset < int(out.size()))
            out[std::size_t(entry.offset)] = dmx8(entry.value);
    }
    return out;
}

} // namespace reference

inline ChannelValues referenceCompile(const QList<Cue> &entries, const LookIndex &looks, const Rig &rig,
                                      const ProfileIndex &profiles, double tMs, const QString &curve)
{
    using namespace reference;
    // The prepared cues point at these values, and a QMap leaves its values in place as more are
    // inserted.
    QMap<QString, Programs> programCache;
    QList<Prepared> cues;
    for (const Cue &entry : entries) {
        Prepared p;
        const auto look = looks.constFind(entry.lookId);
        if (look != looks.constEnd()) {
            auto cached = programCache.find(entry.lookId);
            if (cached == programCache.end())
                cached = programCache.insert(entry.lookId, programsOf(*look, rig, profiles));
            p.valid = true;
            p.startMs = entry.timeMs;
            p.durationMs = entry.durationMs;
            p.fadeInMs = entry.fadeInMs;
            p.fadeOutMs = entry.fadeOutMs;
            p.moveTimeMs = entry.moveTimeMs;
            p.look = &look.value();
            p.programs = &cached.value();
            const Effect effect = normaliseEffect(entry.effect);
            // A move preset in the plain effect field is sent to the move slot; an active move in
            // the cue's own moveEffect field, read next, replaces it.
            if (effect.active)
                (effect.kind == EffectKind::Move ? p.moveEffect : p.effect) = effect;
            const Effect move = normaliseEffect(entry.moveEffect);
            if (move.active && move.kind == EffectKind::Move)
                p.moveEffect = move;
        }
        cues.append(p);
    }

    ChannelValues result;
    // For each attribute slot, the start time and list index of the cue that holds it.
    QMap<std::pair<int, std::int64_t>, std::pair<double, int>> winners;
    for (int i = 0; i < cues.size(); ++i) {
        const Prepared &cue = cues.at(i);
        if (!cue.valid)
            continue;
        const double level = cueLevel(tMs, cue.startMs, cue.durationMs, cue.fadeInMs, cue.fadeOutMs, curve);
        // A cue at level zero adds nothing at all, so its attributes do not hold a slot either.
        if (!(level > 0))
            continue;
        for (const Fixture &fixture : rig.fixtures) {
            const Program *program = programOf(cue, fixture);
            const FixtureProfile *profile = usableProfile(profiles, fixture);
            if (!program || !profile)
                continue;
            const auto [pan, tilt] = moveAt(cues, i, fixture, tMs, curve);
            const auto [zoom, focus] = lookBeamOf(*cue.look, fixture);
            const FixtureValues values = render(fixture, *profile, *program->state, cue.effect, *program,
                                                tMs - cue.startMs, cue.durationMs, level, pan, tilt, zoom, focus);
            for (std::size_t k = 0; k < values.size(); ++k) {
                // Added in 64 bits, because an address near the int limit plus the channel index
                // would overflow an int.
                const std::int64_t slot = std::int64_t(fixture.address) + std::int64_t(k);
                if (slot < INT_MIN || slot > INT_MAX)
                    continue; // no key names it
                const int v = values[k];
                if (isAttributeChannel(*profile, int(k))) {
                    const auto key = std::make_pair(fixture.universe, slot);
                    const auto won = winners.constFind(key);
                    // Of two cues that are up, started at 1000 and 2000 ms, the second holds the
                    // slot whichever comes first in the list. On equal starts the later entry
                    // wins.
                    if (won != winners.constEnd()
                        && (won->first > cue.startMs || (won->first == cue.startMs && won->second > i)))
                        continue;
                    winners.insert(key, {cue.startMs, i});
                    result.insert(fixture.universe, int(slot), v);
                } else if (const int *held = result.find(fixture.universe, int(slot))) {
                    // The highest value wins here: over a held 120, a 200 replaces it and an 80 is
                    // dropped.
                    if (v > *held)
                        result.insert(fixture.universe, int(slot), v);
                } else {
                    result.insert(fixture.universe, int(slot), v);
                }
            }
        }
    }
    return result;
}

} // namespace km::test
