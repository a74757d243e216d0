#include "cueplan.h"

#include "coloureffects.h"
#include "cuecompiler.h"
#include "encoder.h"
#include "show/colourmodel.h"
#include "show/fixtureprofile.h"
#include "show/look.h"
#include "show/rig.h"
#include "show/song.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace km {

namespace {

bool sameEffect(const Effect &a, const Effect &b)
{
    return a.active == b.active && a.kind == b.kind && a.periodMs == b.periodMs && a.amplitude == b.amplitude
        && a.spread == b.spread && a.smooth == b.smooth && a.mirror == b.mirror && a.preset == b.preset
        && a.direction == b.direction && a.paletteSpan == b.paletteSpan && a.palette == b.palette;
}

// Equal cues in equal order; a time that is not a number never equals itself, so such cues
// always count as new.
bool sameCues(const std::vector<PreparedCue> &a, const std::vector<PreparedCue> &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const PreparedCue &x = a[i];
        const PreparedCue &y = b[i];
        if (x.valid != y.valid)
            return false;
        if (!x.valid)
            continue;
        if (!(x.startMs == y.startMs && x.durationMs == y.durationMs && x.fadeInMs == y.fadeInMs
              && x.fadeOutMs == y.fadeOutMs && x.moveTimeMs == y.moveTimeMs && x.look == y.look
              && x.programs == y.programs && sameEffect(x.effect, y.effect) && sameEffect(x.moveEffect, y.moveEffect)))
            return false;
    }
    return true;
}

} // namespace

std::size_t MoveMemo::MoveKeyHash::operator()(const MoveKey &key) const
{
    std::uint64_t bits = 0;
    if (key.t != 0) // 0 and -0 are one key
        std::memcpy(&bits, &key.t, sizeof bits);
    std::uint64_t h = (std::uint64_t(std::uint32_t(key.fixture)) << 32) ^ std::uint32_t(key.cue);
    h = (h ^ bits) * 0x9e3779b97f4a7c15ull;
    return std::size_t(h ^ (h >> 29));
}

void ProfileChannels::assign(const FixtureProfile &p)
{
    profile = &p;
    const std::size_t count = std::size_t(p.channels.size());
    held.resize(count);
    unfaded.resize(count);
    headOf.assign(count, -1);
    for (std::size_t c = 0; c < count; ++c) {
        held[c] = isAttributeChannel(p, int(c));
        unfaded[c] = held[c] || p.openValue(int(c)) != 0; // isUnfadedChannel without asking the role again
    }
    hasHeads = !p.heads.isEmpty();
    axes.clear();
    panSixteenBit = tiltSixteenBit = false;
    for (std::size_t c = 0; c < count; ++c) {
        const QString &role = p.channels.at(qsizetype(c));
        const int axis = role == u"pan" ? 0 : role == u"pan_fine" ? 1 : role == u"tilt" ? 2 : role == u"tilt_fine" ? 3 : -1;
        if (axis >= 0)
            axes.emplace_back(int(c), axis);
        panSixteenBit = panSixteenBit || axis == 1;
        tiltSixteenBit = tiltSixteenBit || axis == 3;
    }
    colourRole.assign(count, NoColour);
    hasDimmer = false;
    for (std::size_t c = 0; c < count; ++c) {
        const QString &role = p.channels.at(qsizetype(c));
        hasDimmer = hasDimmer || role == u"dim";
        colourRole[c] = role == u"red"           ? RedRole
            : role == u"green"                   ? GreenRole
            : role == u"blue"                    ? BlueRole
            : role == u"cyan"                    ? CyanRole
            : role == u"magenta"                 ? MagentaRole
            : role == u"yellow"                  ? YellowRole
            : role == u"color_wheel"             ? WheelRole
                                                 : NoColour;
    }
    wheel = colourModelOf(p) == u"wheel";
    headChannels.clear();
    if (p.heads.isEmpty()) {
        headChannels.emplace_back();
        for (std::size_t c = 0; c < count; ++c)
            headChannels.back().push_back(int(c));
    }
    for (const QList<int> &head : p.heads) {
        headChannels.emplace_back();
        for (int c : head) {
            if (c >= 0 && std::size_t(c) < count)
                headChannels.back().push_back(c);
        }
    }
    for (Encoding &encoding : encodings)
        encoding.used = false;
    nextEncoding = 0;
    for (qsizetype h = 0; h < p.heads.size(); ++h) {
        for (int c : p.heads.at(h)) {
            if (c >= 0 && std::size_t(c) < count)
                headOf[std::size_t(c)] = int(h);
        }
    }
}

void CuePlan::prepare(const QList<Cue> &entries, const LookIndex &looks, const Rig &rig,
                      const ProfileIndex &profiles, const QString &curve)
{
    m_rig = &rig;
    m_profileIndex = &profiles;
    m_curve = &curve;
    m_equalPower = curve == QLatin1StringView("equal_power");
    // What the plan knows of the rig, its profiles and the looks holds while the caller's
    // containers still share their data with the copies kept here: a change anywhere detaches
    // them. The copies also keep the data alive, so the pointers into it stay good.
    // What is known of the fixtures (profiles, heads, ids, groups, universes) depends on the
    // rig and the profiles only, so an edit of the looks alone keeps it.
    if (!m_known || !m_knownFixtures.isSharedWith(rig.fixtures) || !m_knownProfiles.isSharedWith(profiles)) {
        m_knownFixtures = rig.fixtures;
        m_knownProfiles = profiles;
        m_fixtures.assign(std::size_t(rig.fixtures.size()), FixtureInfo{});
        m_idsLinked = false;
        m_groupsIndexed = false;
        m_universeOrdered = false;
        m_profileCount = 0;
        m_known = false;
    }
    if (!m_known || !m_knownLooks.isSharedWith(looks)) {
        m_known = true;
        m_knownLooks = looks;
        m_lookCount = 0;
        m_lastKnown = false;
    }
    const bool dataKept = m_known && m_lastKnown;
    m_lastKnown = true;
    // The same entries again (a timeline's, tick after tick): nothing to prepare. An edit of
    // the caller's list detaches it from the copy kept here.
    if (dataKept && m_knownEntries.isSharedWith(entries) && curve.isSharedWith(m_lastCurve))
        return;
    m_knownEntries = entries;

    const std::size_t count = std::size_t(entries.size());
    m_cues.swap(m_lastCues);
    m_cues.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Cue &entry = entries.at(qsizetype(i));
        PreparedCue &cue = m_cues[i];
        const auto look = looks.constFind(entry.lookId);
        if (look == looks.constEnd()) {
            cue = PreparedCue{};
            continue;
        }
        cue.valid = true;
        cue.startMs = entry.timeMs;
        cue.durationMs = entry.durationMs;
        cue.fadeInMs = entry.fadeInMs;
        cue.fadeOutMs = entry.fadeOutMs;
        cue.moveTimeMs = entry.moveTimeMs;
        cue.look = &look.value();
        cue.programs = lookTable(cue.look);
        cue.effect = Effect{};
        cue.moveEffect = Effect{};
        Effect effect = normaliseEffect(entry.effect);
        if (effect.active) {
            if (effect.kind == EffectKind::Move)
                cue.moveEffect = std::move(effect);
            else
                cue.effect = std::move(effect);
        }
        Effect move = normaliseEffect(entry.moveEffect);
        if (move.active && move.kind == EffectKind::Move)
            cue.moveEffect = std::move(move);
        cue.effectCodes = effectCodes(cue.effect);
        cue.moveCodes = effectCodes(cue.moveEffect);
        readPalette(cue.effect, cue.palette);
    }

    // Where a move starts and which cue it starts from depend on the cues alone, not on the
    // time: while the same cues come again (a timeline, or fired cues remade each tick) the
    // memo and the walks hold.
    if (dataKept && curve == m_lastCurve && sameCues(m_cues, m_lastCues)) {
        m_lastCurve = curve; // shared from now on, so the next call need not compare it
        return;
    }
    m_lastCurve = curve;
    m_ranked = false;
    ++m_moveGeneration;
}

const LookRender &CuePlan::lookRender(int cue)
{
    const int table = m_cues[std::size_t(cue)].programs;
    LookPrograms &programs = builtTable(cue);
    if (!programs.rendered) {
        readyToRender(table);
        makeRender(table);
    }
    return programs.render;
}

void CuePlan::readyToRender(int table)
{
    LookPrograms &programs = m_looks[std::size_t(table)];
    programs.rendered = true;
    orderByUniverse();
    for (int f = 0; f < int(m_fixtures.size()); ++f) {
        if (programs.byFixture[std::size_t(f)].state)
            channelsOf(f); // meets every profile the render will use
    }
}

void CuePlan::orderByUniverse()
{
    // Merged universe by universe, a compile stays within one universe's slots at a time.
    // Rig order holds within a universe, where patches may overlap: the later fixture's held
    // value wins there, as in rig order; slots of different universes never meet.
    if (m_universeOrdered)
        return;
    m_universeOrdered = true;
    m_byUniverse.resize(m_fixtures.size());
    for (std::size_t f = 0; f < m_fixtures.size(); ++f)
        m_byUniverse[f] = int(f);
    std::stable_sort(m_byUniverse.begin(), m_byUniverse.end(), [this](int a, int b) {
        return m_knownFixtures.at(a).universe < m_knownFixtures.at(b).universe;
    });
}

void CuePlan::makeRender(int table)
{
    // Each thread that renders has its own buffers; the plan's tables are only read here.
    static thread_local FixtureValues encoded;
    static thread_local FixtureState state;
    // Per profile: the latest entry of this render, and the speed and level it was encoded with.
    struct Latest {
        int entry = -1;
        double speed = 0, level = 0;
    };
    static thread_local std::vector<Latest> latest;
    LookPrograms &programs = m_looks[std::size_t(table)];
    LookRender &render = programs.render;
    render.entries.clear();
    render.values.clear();
    std::size_t reached = 0;
    std::size_t valueCount = 0;
    for (int f : m_byUniverse) {
        const int channelsAt = m_fixtures[std::size_t(f)].channels;
        if (programs.byFixture[std::size_t(f)].state && channelsAt >= 0) {
            ++reached;
            valueCount += m_profiles[std::size_t(channelsAt)].held.size();
        }
    }
    render.entries.reserve(reached);
    render.values.reserve(valueCount);
    latest.assign(std::size_t(m_profileCount), Latest{});
    const LookState *inState = nullptr; // the look state state.look holds
    for (int f : m_byUniverse) {
        const CueProgram &program = programs.byFixture[std::size_t(f)];
        if (!program.state)
            continue;
        const int channelsAt = m_fixtures[std::size_t(f)].channels;
        if (channelsAt < 0)
            continue;
        const ProfileChannels *channels = &m_profiles[std::size_t(channelsAt)];
        const Fixture &fixture = m_knownFixtures.at(f);
        const LookAim *aim = programs.aims[std::size_t(f)];
        LookRender::Entry entry;
        entry.fixture = f;
        entry.offset = int(render.values.size());
        entry.universe = fixture.universe;
        entry.address = fixture.address;
        entry.light = &fixture;
        entry.channels = channels;
        entry.program = &program;
        std::tie(entry.pan, entry.tilt) = aimPanTiltOf(aim, fixture);
        std::tie(entry.zoom, entry.focus) = aimBeamOf(aim);
        const double speed = panTiltSpeedOf(fixture);
        const double level = levelTrimOf(fixture);
        // The encoder reads the profile, the look state, the aim, the speed and the level and
        // nothing else: fixtures of one model in one state at one aim (most of a group) take
        // the values of the latest such fixture. A number that is not one never matches.
        Latest &same = latest[std::size_t(channelsAt)];
        const LookRender::Entry *before = same.entry >= 0 ? &render.entries[std::size_t(same.entry)] : nullptr;
        if (before && before->program->state == program.state && before->pan == entry.pan
            && before->tilt == entry.tilt && before->zoom == entry.zoom && before->focus == entry.focus
            && same.speed == speed && same.level == level) {
            const std::size_t from = std::size_t(before->offset);
            render.values.insert(render.values.end(), render.values.begin() + std::ptrdiff_t(from),
                                 render.values.begin() + std::ptrdiff_t(from + channels->held.size()));
        } else {
            if (inState != program.state) {
                state.look = *program.state;
                inState = program.state;
            }
            state.pan = entry.pan;
            state.tilt = entry.tilt;
            state.zoom = entry.zoom;
            state.focus = entry.focus;
            state.speed = speed;
            state.level = level;
            encodeFixture(*channels->profile, state, encoded);
            for (int v : encoded)
                render.values.push_back(std::uint8_t(v)); // the encoder gives 0..255
            same = Latest{int(render.entries.size()), speed, level};
        }
        render.entries.push_back(entry);
    }
}

int CuePlan::lookTable(const Look *look)
{
    // Equal look ids find one look in the index, so the look's address keys its table.
    if (m_lastLook >= 0 && m_lastLook < m_lookCount && m_looks[std::size_t(m_lastLook)].look == look)
        return m_lastLook;
    for (int i = m_lookCount - 1; i >= 0; --i) {
        if (m_looks[std::size_t(i)].look == look)
            return m_lastLook = i;
    }
    if (std::size_t(m_lookCount) == m_looks.size())
        m_looks.emplace_back();
    LookPrograms &table = m_looks[std::size_t(m_lookCount)];
    table.look = look;
    table.built = false;
    table.rendered = false;
    table.queued = table.wantRender = table.wantPanTilt = false;
    return m_lastLook = m_lookCount++;
}

CuePlan::LookPrograms &CuePlan::builtTable(int cue)
{
    LookPrograms &table = m_looks[std::size_t(m_cues[std::size_t(cue)].programs)];
    if (!table.built) {
        buildPrograms(*table.look, table.byFixture, &table.aims);
        table.panTilt.clear();
        table.built = true;
    }
    return table;
}

const CueProgram *CuePlan::programOf(int cue, int fixture)
{
    if (!m_cues[std::size_t(cue)].valid)
        return nullptr;
    const CueProgram &program = builtTable(cue).byFixture[std::size_t(fixture)];
    return program.state ? &program : nullptr;
}

std::pair<double, double> CuePlan::lookPanTiltOf(int cue, int fixture)
{
    LookPrograms &table = builtTable(cue);
    if (table.panTilt.empty())
        fillPanTilt(table);
    return table.panTilt[std::size_t(fixture)];
}

void CuePlan::fillPanTilt(LookPrograms &table) const
{
    // Read once per look, so that a move does not go back to the rig's texts each tick.
    table.panTilt.resize(m_fixtures.size());
    for (std::size_t f = 0; f < m_fixtures.size(); ++f)
        table.panTilt[f] = aimPanTiltOf(table.aims[f], m_knownFixtures.at(qsizetype(f)));
}

std::pair<std::optional<double>, std::optional<double>> CuePlan::lookBeamOf(int cue, int fixture)
{
    return aimBeamOf(builtTable(cue).aims[std::size_t(fixture)]);
}

const FixtureProfile *CuePlan::profileOf(int fixture)
{
    const ProfileChannels *channels = channelsOf(fixture);
    return channels ? channels->profile : nullptr;
}

const ProfileChannels *CuePlan::channelsOf(int fixture)
{
    FixtureInfo &info = m_fixtures[std::size_t(fixture)];
    if (info.channels == -2) {
        const QString &profileId = m_rig->fixtures.at(fixture).profileId;
        // Neighbouring fixtures are mostly of one model: spare the hash lookup.
        const FixtureProfile *profile = nullptr;
        if (fixture > 0 && m_fixtures[std::size_t(fixture - 1)].channels != -2
            && m_rig->fixtures.at(fixture - 1).profileId == profileId) {
            const int previous = m_fixtures[std::size_t(fixture - 1)].channels;
            info.channels = previous;
            return previous < 0 ? nullptr : &m_profiles[std::size_t(previous)];
        }
        const auto it = m_profileIndex->constFind(profileId);
        if (it != m_profileIndex->constEnd() && !it->channels.isEmpty())
            profile = &it.value();
        info.channels = -1;
        if (profile) {
            for (int i = 0; i < m_profileCount; ++i) {
                if (m_profiles[std::size_t(i)].profile == profile)
                    info.channels = i;
            }
            if (info.channels < 0) {
                if (std::size_t(m_profileCount) == m_profiles.size())
                    m_profiles.emplace_back();
                m_profiles[std::size_t(m_profileCount)].assign(*profile);
                info.channels = m_profileCount++;
            }
        }
    }
    return info.channels < 0 ? nullptr : &m_profiles[std::size_t(info.channels)];
}

int CuePlan::headsOf(int fixture)
{
    FixtureInfo &info = m_fixtures[std::size_t(fixture)];
    if (info.heads == 0) {
        const FixtureProfile *profile = profileOf(fixture);
        info.heads = profile && !profile->heads.isEmpty() ? int(profile->heads.size()) : 1;
    }
    return info.heads;
}

void CuePlan::linkSameIds()
{
    m_idsLinked = true;
    const QList<Fixture> &fixtures = m_rig->fixtures;
    m_idTable.clear();
    m_idTable.reserve(std::size_t(fixtures.size()));
    for (qsizetype f = 0; f < fixtures.size(); ++f) {
        const auto [first, fresh] = m_idTable.insert(fixtures.at(f).fixtureId);
        if (fresh) {
            *first = int(f);
            m_fixtures[std::size_t(f)].sameIdNext = int(f);
        } else {
            // Into the ring of fixtures that share the id.
            FixtureInfo &head = m_fixtures[std::size_t(*first)];
            m_fixtures[std::size_t(f)].sameIdNext = head.sameIdNext;
            head.sameIdNext = int(f);
        }
    }
}

int CuePlan::fixtureWithId(const QString &id) const
{
    const int *f = m_idTable.find(id);
    return f ? *f : kNoFixture;
}

void CuePlan::indexGroups()
{
    // Every group of the rig with its fixtures in stage order, worked out once per rig: a
    // look's states then find their fixtures without a scan or a sort.
    m_groupsIndexed = true;
    const QList<Fixture> &fixtures = m_rig->fixtures;
    qsizetype total = 0;
    for (const Fixture &fixture : fixtures)
        total += fixture.groups.size();
    m_groupTable.clear();
    m_groupTable.reserve(std::size_t(total));
    // (group, stage key) for every group a fixture names.
    std::vector<std::pair<int, std::uint64_t>> members;
    members.reserve(std::size_t(total));
    int groups = 0;
    for (qsizetype f = 0; f < fixtures.size(); ++f) {
        const Fixture &fixture = fixtures.at(f);
        if (fixture.groups.isEmpty())
            continue;
        const auto [x, y] = fixtureStagePercent(fixture);
        const std::uint64_t key = (std::uint64_t(x) << 48) | (std::uint64_t(y) << 32) | std::uint64_t(f);
        for (const QString &group : fixture.groups) {
            const auto [index, fresh] = m_groupTable.insert(group);
            if (fresh)
                *index = groups++;
            members.emplace_back(*index, key);
        }
    }
    // Left to right, then front to back, rig order within a cell; a group named twice by
    // one fixture counts once.
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
    m_groupOrder.clear();
    m_groupOrder.reserve(members.size());
    m_groupStart.assign(std::size_t(groups) + 1, 0);
    for (const auto &[group, key] : members) {
        m_groupOrder.push_back(key);
        ++m_groupStart[std::size_t(group) + 1];
    }
    for (std::size_t g = 1; g < m_groupStart.size(); ++g)
        m_groupStart[g] += m_groupStart[g - 1];
}

std::span<const std::uint64_t> CuePlan::fixturesInGroup(const QString &group)
{
    if (!m_groupsIndexed)
        indexGroups();
    const int *index = m_groupTable.find(group);
    if (!index)
        return {};
    const std::size_t first = m_groupStart[std::size_t(*index)];
    return {m_groupOrder.data() + first, m_groupStart[std::size_t(*index) + 1] - first};
}

void CuePlan::buildPrograms(const Look &look, std::vector<CueProgram> &byFixture,
                            std::vector<const LookAim *> *aims)
{
    // Several threads may build at once: the plan's tables are only read once every fixture
    // and group is known (readyForThreads).
    const QList<Fixture> &fixtures = m_rig->fixtures;
    const int fixtureCount = int(fixtures.size());
    byFixture.assign(std::size_t(fixtureCount), CueProgram{});
    if (aims) {
        aims->assign(std::size_t(fixtureCount), nullptr);
        if (!look.aims.isEmpty() && fixtureCount > 0) {
            if (!m_idsLinked)
                linkSameIds();
            for (auto it = look.aims.cbegin(); it != look.aims.cend(); ++it) {
                const int first = fixtureWithId(it.key());
                for (int g = first; g != kNoFixture;) {
                    (*aims)[std::size_t(g)] = &it.value();
                    g = m_fixtures[std::size_t(g)].sameIdNext;
                    if (g == first)
                        break;
                }
            }
        }
    }
    for (const LookStateEntry &entry : look.states) {
        const std::span<const std::uint64_t> stageOrder = fixturesInGroup(entry.groupId);
        if (stageOrder.empty())
            continue;
        if (!m_idsLinked)
            linkSameIds();
        int count = 0;
        for (std::uint64_t key : stageOrder)
            count += headsOf(int(std::uint32_t(key)));
        int red = 0, green = 0, blue = 0;
        parseHexColour(entry.state.color, red, green, blue);
        int index = 0;
        for (std::uint64_t key : stageOrder) {
            const int f = int(std::uint32_t(key));
            const int heads = headsOf(f);
            CueProgram program{&entry.state, index, count, heads, red, green, blue};
            int g = f;
            do {
                byFixture[std::size_t(g)] = program;
                g = m_fixtures[std::size_t(g)].sameIdNext;
            } while (g != f);
            index += heads;
        }
    }
}

void CuePlan::rank()
{
    m_ranked = true;
    m_byStart.clear();
    for (int i = 0; i < int(m_cues.size()); ++i) {
        // A start that is not a number is before or after nothing.
        if (m_cues[std::size_t(i)].valid && !std::isnan(m_cues[std::size_t(i)].startMs))
            m_byStart.push_back(i);
    }
    std::sort(m_byStart.begin(), m_byStart.end(), [this](int a, int b) {
        const double sa = m_cues[std::size_t(a)].startMs;
        const double sb = m_cues[std::size_t(b)].startMs;
        return sa != sb ? sa < sb : a < b;
    });
    m_rank.assign(m_cues.size(), -1);
    for (std::size_t r = 0; r < m_byStart.size(); ++r)
        m_rank[std::size_t(m_byStart[r])] = int(r);
}

void CuePlan::syncMemo(MoveMemo &memo) const
{
    if (memo.m_generation == m_moveGeneration)
        return;
    memo.m_generation = m_moveGeneration;
    memo.m_moves.clear();
    for (MoveMemo::Walk &walk : memo.m_walks)
        walk.started = false;
}

void CuePlan::readyForThreads(const std::vector<int> &cues, bool moves, std::vector<int> &tables)
{
    // What building any look's programs meets for the first time, met here: the groups, the
    // fixture ids, and every fixture's profile and heads.
    if (!m_fixtures.empty()) {
        if (!m_groupsIndexed)
            indexGroups();
        if (!m_idsLinked)
            linkSameIds();
        for (int f = 0; f < int(m_fixtures.size()); ++f)
            headsOf(f);
        orderByUniverse();
    }
    if (moves && !m_ranked)
        rank();
    tables.clear();
    const auto want = [this, &tables](int cue, bool render, bool aims) {
        const int index = m_cues[std::size_t(cue)].programs;
        LookPrograms &table = m_looks[std::size_t(index)];
        table.wantRender = table.wantRender || (render && !table.rendered);
        table.wantPanTilt = table.wantPanTilt || (aims && (!table.built || table.panTilt.empty()));
        if (!table.queued && (!table.built || table.wantRender || table.wantPanTilt)) {
            table.queued = true;
            tables.push_back(index);
        }
        table.rendered = table.rendered || render;
    };
    for (int cue : cues)
        want(cue, true, false);
    if (moves) {
        // A move may start from any earlier cue: all their aims are read now.
        for (int cue = 0; cue < int(m_cues.size()); ++cue) {
            if (m_cues[std::size_t(cue)].valid)
                want(cue, false, !m_fixtures.empty());
        }
    }
}

void CuePlan::makeTable(int index)
{
    LookPrograms &table = m_looks[std::size_t(index)];
    table.queued = false;
    if (!table.built) {
        buildPrograms(*table.look, table.byFixture, &table.aims);
        table.panTilt.clear();
        table.built = true;
    }
    if (table.wantPanTilt && table.panTilt.empty())
        fillPanTilt(table);
    table.wantPanTilt = false;
    if (table.wantRender)
        makeRender(index);
    table.wantRender = false;
}

int CuePlan::previousCue(MoveMemo &memo, int cue, int fixture)
{
    if (!m_ranked)
        rank();
    syncMemo(memo);
    if (memo.m_walks.size() < m_cues.size())
        memo.m_walks.resize(m_cues.size());
    // Walking back from the cue in start order meets the candidates latest first. Whether a
    // cue was lit when this one started does not depend on the fixture, so the walk is shared
    // by all fixtures: each goes as far as it must, and the lit cues found so far are kept.
    MoveMemo::Walk &walk = memo.m_walks[std::size_t(cue)];
    if (!walk.started) {
        walk.started = true;
        walk.nextRank = m_rank[std::size_t(cue)] - 1;
        walk.lit.clear();
    }
    for (int j : walk.lit) {
        if (programOf(j, fixture))
            return j;
    }
    const PreparedCue &p = m_cues[std::size_t(cue)];
    while (walk.nextRank >= 0) {
        const int j = m_byStart[std::size_t(walk.nextRank--)];
        const PreparedCue &c = m_cues[std::size_t(j)];
        if (cueLevel(p.startMs, c.startMs, c.durationMs, c.fadeInMs, c.fadeOutMs, m_equalPower) > 0) {
            walk.lit.push_back(j);
            if (programOf(j, fixture))
                return j;
        }
    }
    return -1;
}

bool MoveMemo::findMove(int fixture, int cue, double t, double *pan, double *tilt) const
{
    const Move *move = m_moves.find(MoveKey{fixture, cue, t});
    if (!move)
        return false;
    *pan = move->pan;
    *tilt = move->tilt;
    return true;
}

void MoveMemo::storeMove(int fixture, int cue, double t, double pan, double tilt)
{
    *m_moves.insert(MoveKey{fixture, cue, t}).first = Move{pan, tilt};
}

} // namespace km
