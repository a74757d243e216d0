/*
 * Computes where a moving head stands at a given time and fills the channel values of one fixture
 * within a cue. moveProgramAt follows the chain of cues whose moves cut each other off.
 * FixtureRenderer has two ways to a result: render encodes the look from scratch, applies colour
 * or dimmer effects and then the cue level, while finish and recolour start from the values
 * already in out and rewrite only position, colour and brightness. The renderer keeps scratch
 * buffers and remembered results between calls, so startCue has to come before recolour is used
 * for a new cue or moment.
 */
#include "fixturerender.h"

#include "coloureffects.h"
#include "cueplan.h"
#include "dimmereffects.h"
#include "effectcodes.h"
#include "effects.h"
#include "moveeffects.h"
#include "show/fixtureprofile.h"
#include "show/look.h"
#include "show/rig.h"

#include <algorithm>

namespace km {

namespace {

// One step of a move that is still travelling: where it goes and how far it has got.
struct Travel {
    int cue = 0;
    // The moment at which this cue's position is wanted; together with cue it is the key under
    // which the memo stores the result.
    double t = 0;
    // The target of the step, with any move effect already applied, and not the place the head has
    // reached.
    double pan = 0;
    double tilt = 0;
    // Below 1 for each step in the chain, but negative when t lies before the cue's start.
    double x = 0;
};

} // namespace

// Uses the memo the plan owns; the overload below takes one from the caller.
std::pair<double, double> moveProgramAt(CuePlan &plan, int cue, int fixture, double t)
{
    return moveProgramAt(plan, plan.moveMemo(), cue, fixture, t);
}

std::pair<double, double> moveProgramAt(CuePlan &plan, MoveMemo &memo, int cue, int fixture, double t)
{
    const Fixture &light = plan.fixture(fixture);
    plan.syncMemo(memo);
    // A cue still travelling starts from where the previous cue had the head when it began,
    // which may be travelling too: walk back along that chain, then come forward through it.
    // A loop rather than recursion, so that a long cue list cannot exhaust the stack.
    QVarLengthArray<Travel, 16> chain;
    // When the walk back ends, these hold the place the chain starts from: the target of a cue
    // that has arrived, the fixture's home, or what findMove wrote. The forward pass builds on
    // them.
    double pan = 0;
    double tilt = 0;
    int c = cue;
    double time = t;
    // The memo holds only where earlier cues stood when later ones started: the moment asked
    // for is looked up only from there on.
    for (bool asked = true; asked || !memo.findMove(fixture, c, time, &pan, &tilt); asked = false) {
        const PreparedCue &p = plan.cues()[std::size_t(c)];
        auto [targetPan, targetTilt] = plan.lookPanTiltOf(c, fixture);
        const CueProgram *program = plan.programOf(c, fixture);
        // The effect moves the target itself, so a head still travelling heads for a point that is
        // moving too. When the effect gives nothing, the look's own aim stands.
        if (program && p.moveEffect.active) {
            double movedPan, movedTilt;
            if (moveEffectAt(p.moveEffect, p.moveCodes, targetPan, targetTilt, program->index, program->count,
                             time - p.startMs, light.fixtureId, &movedPan, &movedTilt)) {
                targetPan = movedPan;
                targetTilt = movedTilt;
            }
        }
        // A cue starting at 10000 ms with a move time of 2000 ms has x = 0.25 at 10500 ms. Without
        // a move time the head is there at once, and nothing is divided by zero.
        const double x = p.moveTimeMs > 0 ? (time - p.startMs) / p.moveTimeMs : 1;
        // Written as a negation so that a NaN x counts as arrived and ends the walk.
        if (!(p.moveTimeMs > 0 && x < 1)) {
            pan = targetPan;
            tilt = targetTilt;
            // An empty chain means this is the moment the caller asked for, which is not stored.
            // Otherwise it is the place an earlier cue had reached when a later one took over, and
            // that can be used again.
            if (!chain.isEmpty())
                memo.storeMove(fixture, c, time, pan, tilt);
            break;
        }
        chain.append(Travel{c, time, targetPan, targetTilt, x});
        const int previous = plan.previousCue(memo, c, fixture);
        // With no earlier cue for this fixture, the move starts from its home, clamped as it is
        // for a look without an aim.
        if (previous < 0) {
            pan = clamp01(light.panHome);
            tilt = clamp01(light.tiltHome);
            break;
        }
        // The earlier cue is asked for the moment this one took over. Asking it for t would let a
        // move that was cut off carry on.
        time = p.startMs;
        c = previous;
    }
    // The last entry is the earliest cue. Say home is 0.5, the first cue goes to 1 and is half
    // done when the second starts, and the second is half way to 0.25: the head was at 0.75 when
    // the second cue began and is now at 0.75 - 0.5 * 0.5 = 0.5.
    for (qsizetype k = chain.size() - 1; k >= 0; --k) {
        const Travel &step = chain[k];
        // Before the cue starts the head waits at its starting place; a negative fraction would
        // push it away from the target.
        const double x = std::max(step.x, 0.0);
        pan = pan + (step.pan - pan) * x;
        tilt = tilt + (step.tilt - tilt) * x;
        // Step 0 is the moment asked for, so it is left out of the memo here as well.
        if (k > 0)
            memo.storeMove(fixture, step.cue, step.t, pan, tilt);
    }
    return {pan, tilt};
}

// Encodes m_state, or copies an earlier encoding made from equal inputs. Pan and tilt must be set,
// as both are read without a check. The channels are const here, yet their encodings are written
// to.
void FixtureRenderer::encode(const ProfileChannels &channels, bool recoloured, int r, int g, int b,
                             FixtureValues &out)
{
    const FixtureState &s = m_state;
    for (ProfileChannels::Encoding &e : channels.encodings) {
        // The look is compared by address and not by content, so a LookState must not change in
        // place while encodings made from it are kept. A NaN never compares equal and leads to a
        // fresh encoding.
        if (e.used && e.state == m_source && e.recoloured == recoloured
            && (!recoloured || (e.r == r && e.g == g && e.b == b)) && e.pan == *s.pan && e.tilt == *s.tilt
            && e.speed == s.speed && e.level == s.level && e.hasZoom == s.zoom.has_value()
            && (!e.hasZoom || e.zoom == *s.zoom) && e.hasFocus == s.focus.has_value()
            && (!e.hasFocus || e.focus == *s.focus)) {
            out.assign(e.values.begin(), e.values.end());
            return;
        }
    }
    if (recoloured) {
        setColour(r, g, b);
        encodeFixture(*channels.profile, m_state, out);
        // Undoes the swap made in setColour. The look gets its own colour text back for the next
        // plain encoding, and m_colourText is again the buffer to write into.
        m_state.look.color.swap(m_colourText);
    } else {
        encodeFixture(*channels.profile, m_state, out);
    }
    // The slots are filled in turn, so a new encoding replaces the one stored longest ago.
    ProfileChannels::Encoding &e = channels.encodings[channels.nextEncoding];
    channels.nextEncoding = (channels.nextEncoding + 1) % ProfileChannels::kEncodings;
    e.used = true;
    e.state = m_source;
    e.recoloured = recoloured;
    e.r = r, e.g = g, e.b = b;
    e.pan = *s.pan, e.tilt = *s.tilt, e.speed = s.speed, e.level = s.level;
    // The 0 kept for a missing zoom or focus is never compared, because the flag beside it decides
    // first. A missing value and a real 0 therefore stay different.
    e.hasZoom = s.zoom.has_value(), e.zoom = s.zoom.value_or(0);
    e.hasFocus = s.focus.has_value(), e.focus = s.focus.value_or(0);
    e.values.assign(out.begin(), out.end());
}

// The text starts with its final length of seven characters; setColour writes over the last six
// and leaves the leading "#".
FixtureRenderer::FixtureRenderer()
    : m_colourText(7, u'#')
{
}

void FixtureRenderer::startCue()
{
    // A new stamp makes all remembered colours stale without touching them. When the counter wraps
    // to 0 the stamps are cleared, or an old entry could match again; 0 is kept for entries never
    // filled.
    if (++m_cueStamp == 0) {
        std::fill(std::begin(m_keyStamp), std::end(m_keyStamp), 0u);
        m_cueStamp = 1;
    }
}

void FixtureRenderer::setColour(int r, int g, int b)
{
    static constexpr char16_t hex[] = u"0123456789ABCDEF";
    QChar *text = m_colourText.data();
    // Clamping keeps each half byte a valid index into hex: (255, 128, 0) becomes "#FF8000".
    const int parts[3] = {std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255)};
    for (int i = 0; i < 3; ++i) {
        text[1 + 2 * i] = QChar(hex[parts[i] >> 4]);
        text[2 + 2 * i] = QChar(hex[parts[i] & 15]);
    }
    // Swapping avoids copying the text. From here m_colourText holds the look's own colour, so
    // encode has to swap once more before this method is called again.
    m_state.look.color.swap(m_colourText);
}

void FixtureRenderer::render(const Fixture &fixture, const ProfileChannels &channels, const LookState &state,
                             const Effect &effect, const CueProgram &program, double tIntoCueMs,
                             double cueDurationMs, double level, double pan, double tilt,
                             std::optional<double> zoom, std::optional<double> focus, FixtureValues &out)
{
    const FixtureProfile &profile = *channels.profile;
    // Only the address is kept, as part of the key that encode compares.
    m_source = &state;
    LookState &look = m_state.look;
    // Shared texts and lists need no copy (and no atomic count) when they are the same.
    if (!look.color.isSharedWith(state.color))
        look.color = state.color;
    look.white = state.white;
    look.amber = state.amber;
    look.intensity = state.intensity;
    look.temperature = state.temperature;
    if (!look.program.isSharedWith(state.program))
        look.program = state.program;
    m_state.pan = pan;
    m_state.tilt = tilt;
    m_state.zoom = zoom;
    m_state.focus = focus;
    m_state.speed = panTiltSpeedOf(fixture);
    // This is the fixture's own trim, not the cue level. The cue level is applied later, in scale,
    // so one encoding serves all steps of a fade.
    m_state.level = levelTrimOf(fixture);

    // At least one head, because scale reads the first head level without asking.
    const int heads = std::max(program.heads, 1);
    m_headLevels.assign(std::size_t(heads), 1.0);
    const bool colour = effect.active && effect.kind == EffectKind::Colour;
    const bool dimmer = effect.active && effect.kind == EffectKind::Dimmer;
    int r = 0, g = 0, b = 0;
    if (colour) {
        parseHexColour(state.color, r, g, b);
        // Every fixture of a cue shares the cue's effect: its palette is read once.
        if (!m_paletteOf.isSharedWith(effect.palette)) {
            // Holding on to the list keeps its data alive, so another palette cannot turn up at
            // the same address and be taken for this one.
            m_paletteOf = effect.palette;
            readPalette(effect, m_palette);
        }
    }

    // A colour effect on a single-head fixture replaces the first encoding whole, so it is
    // made only when the effect gives no colour.
    if (!colour || channels.hasHeads)
        encode(channels, false, 0, 0, 0, out);

    // Fills m_headLevels only; the values in out change in scale.
    if (dimmer)
        dimmerLevels(fixture.fixtureId, effect, effectCodes(effect), program, tIntoCueMs, cueDurationMs);
    if (colour) {
        bool recoloured = false; // single head: the last colour given
        int lastR = 0, lastG = 0, lastB = 0;
        bool encoded = false; // heads: m_recoloured holds the encoding of (lastR, lastG, lastB)
        for (int h = 0; h < heads; ++h) {
            int er, eg, eb;
            // Each head takes its own place in the program, counted on from the fixture's index. A
            // head without a colour from the effect keeps what out already holds.
            if (!colourEffectAt(effect, m_palette.data(), int(m_palette.size()), r, g, b, program.index + h,
                                program.count, tIntoCueMs, headName(fixture.fixtureId, h), &er, &eg, &eb))
                continue;
            // Clamped before the comparison below, so colours that differ only beyond the limits
            // count as the same one.
            er = std::clamp(er, 0, 255);
            eg = std::clamp(eg, 0, 255);
            eb = std::clamp(eb, 0, 255);
            if (!channels.hasHeads) {
                recoloured = true;
                lastR = er, lastG = eg, lastB = eb;
                continue;
            }
            // The program may count more heads than the profile has.
            if (h >= profile.heads.size())
                continue;
            // Neighbouring heads often show one colour: encode it once.
            if (!encoded || er != lastR || eg != lastG || eb != lastB) {
                encode(channels, true, er, eg, eb, m_recoloured);
                lastR = er, lastG = eg, lastB = eb;
                encoded = true;
            }
            // Only the channels of this head are taken over; channels outside the heads keep the
            // plain encoding. With heads of red, red and blue, encode is called for the first and
            // the third.
            for (int c : profile.heads.at(h))
                out[std::size_t(c)] = m_recoloured[std::size_t(c)];
        }
        if (!channels.hasHeads)
            encode(channels, recoloured, lastR, lastG, lastB, out);
    }
    scale(channels, state, level, heads, out);
}

QStringView FixtureRenderer::headName(const QString &id, int h)
{
    // The first head goes by the bare id and later ones get a suffix, so head 12 of "a" is "a#12".
    // The view leads into id or m_name and holds only until the next call.
    if (h == 0)
        return id;
    m_name.resize(0);
    m_name.append(reinterpret_cast<const char16_t *>(id.constData()), id.size());
    m_name.append(u'#');
    char16_t digits[12];
    int length = 0;
    // The digits come out last one first and are appended in reverse below.
    for (int n = h; n > 0 || length == 0; n /= 10)
        digits[length++] = char16_t(u'0' + n % 10);
    while (length > 0)
        m_name.append(digits[--length]);
    return QStringView(m_name.constData(), m_name.size());
}

void FixtureRenderer::dimmerLevels(const QString &id, const Effect &effect, const EffectCodes &codes,
                                   const CueProgram &program, double tIntoCueMs, double cueDurationMs)
{
    // The name is built only for presets that read it, which spares the others the text work for
    // each head.
    const bool named = presetReadsName(codes.preset);
    for (int h = 0; h < int(m_headLevels.size()); ++h) {
        // Heads for which the effect gives no level keep what the caller put into m_headLevels, so
        // the caller has to fill it with 1 beforehand.
        double headLevel;
        if (dimmerEffectAt(effect, codes, program.index + h, program.count, tIntoCueMs,
                           named ? headName(id, h) : QStringView(), cueDurationMs, &headLevel))
            m_headLevels[std::size_t(h)] = headLevel;
    }
}

void FixtureRenderer::scale(const ProfileChannels &channels, const LookState &state, double level, int heads,
                            FixtureValues &out)
{
    // The encoder gives whole values 0..255, which dmx8 leaves alone: unfaded channels and a
    // factor of exactly 1 need no rounding.
    const std::size_t count = out.size();
    if (!channels.hasHeads) {
        const double factor = level * m_headLevels[0];
        if (factor != 1.0) {
            for (std::size_t c = 0; c < count; ++c) {
                if (!channels.unfaded[c])
                    out[c] = dmx8(out[c] * factor);
            }
        }
    } else {
        // A channel that belongs to no head of the program follows the brightest head, so a shared
        // dimmer does not darken a head that is still lit. At level 0.5 with heads at 0.2 and 0.8,
        // a shared 200 becomes 80, and a 200 of the first head becomes 20.
        const double highest = *std::max_element(m_headLevels.begin(), m_headLevels.end());
        for (std::size_t c = 0; c < count; ++c) {
            if (channels.unfaded[c])
                continue;
            const int head = channels.headOf[c];
            const double f = head >= 0 && head < heads ? m_headLevels[std::size_t(head)] : highest;
            if (level != 1.0 || f != 1.0)
                out[c] = dmx8((out[c] * level) * f);
        }
    }

    // Raw values ignore the cue level and the head levels.
    for (const ProgramEntry &entry : state.program) {
        // Written after the scaling, which has just faded these channels along with the rest.
        if (entry.offset >= 0 && std::size_t(entry.offset) < count)
            out[std::size_t(entry.offset)] = dmx8(entry.value);
    }
}

void FixtureRenderer::finish(const Fixture &fixture, const ProfileChannels &channels, const LookState &state,
                             const Effect &effect, const EffectCodes &codes, const CueProgram &program,
                             double tIntoCueMs, double cueDurationMs, double level, bool move, double pan,
                             double tilt, FixtureValues &out)
{
    // Expects out to hold values not yet faded: the level is multiplied in place, so a second call
    // on the same buffer would fade it twice.
    if (move)
        moveTo(channels, state, pan, tilt, out);
    const int heads = std::max(program.heads, 1);
    const bool dimmer = effect.active && effect.kind == EffectKind::Dimmer;
    if (dimmer) {
        m_headLevels.assign(std::size_t(heads), 1.0);
        dimmerLevels(fixture.fixtureId, effect, codes, program, tIntoCueMs, cueDurationMs);
        scale(channels, state, level, heads, out);
        // scale has already applied the cue level, and going on to fade would apply it again.
        return;
    }
    fade(channels, state, level, out);
}

void FixtureRenderer::moveTo(const ProfileChannels &channels, const LookState &state, double pan, double tilt,
                             FixtureValues &out)
{
    // Only the position channels depend on pan and tilt; the raw program still wins.
    const FixtureProfile &profile = *channels.profile;
    const std::size_t count = out.size();
    const auto [panCoarse, panFine] = encodeAxis(channels.panSixteenBit, pan, profile.panRangeDeg, kStandardPanDeg);
    const auto [tiltCoarse, tiltFine] = encodeAxis(channels.tiltSixteenBit, tilt, profile.tiltRangeDeg, kStandardTiltDeg);
    const int values[4] = {panCoarse, panFine, tiltCoarse, tiltFine};
    // Each entry pairs a channel with an index into values, so a profile may have several channels
    // for one axis, or none.
    for (const auto &[c, axis] : channels.axes)
        out[std::size_t(c)] = values[axis];
    for (const ProgramEntry &entry : state.program) {
        if (entry.offset >= 0 && std::size_t(entry.offset) < count)
            out[std::size_t(entry.offset)] = std::clamp(entry.value, 0, 255);
    }
}

void FixtureRenderer::fade(const ProfileChannels &channels, const LookState &state, double level, FixtureValues &out)
{
    // Every head at 1: both ways of scaling come to dmx8(v * level), one table per level.
    const std::size_t count = out.size();
    if (level != 1.0) {
        // The table is built again only when the level changes. A NaN level never equals itself
        // and so never meets a stale table.
        if (!(m_fadeLevel == level)) {
            m_fadeLevel = level;
            for (int v = 0; v < 256; ++v)
                m_fade[v] = dmx8(v * level);
        }
        for (std::size_t c = 0; c < count; ++c) {
            // The channel value is the index into the table, so out must hold values from 0 to 255
            // here.
            if (!channels.unfaded[c])
                out[c] = m_fade[out[c]];
        }
    }
    for (const ProgramEntry &entry : state.program) {
        if (entry.offset >= 0 && std::size_t(entry.offset) < count)
            out[std::size_t(entry.offset)] = dmx8(entry.value);
    }
}

void FixtureRenderer::paint(const ProfileChannels &channels, const CueProgram &program, const Effect &effect,
                            Rgb e, double scale, const std::vector<int> &head, FixtureValues &out)
{
    // Below full amplitude the effect colour is mixed with the program's own colour; from 1 on it
    // is used as it is. Both are held to 0..255 afterwards.
    if (effect.amplitude < 1)
        e = mixRgb(Rgb{std::clamp(program.red, 0, 255), std::clamp(program.green, 0, 255),
                       std::clamp(program.blue, 0, 255)},
                   e, effect.amplitude);
    const int r = std::clamp(e.r, 0, 255);
    const int g = std::clamp(e.g, 0, 255);
    const int b = std::clamp(e.b, 0, 255);
    for (int c : head) {
        switch (channels.colourRole[std::size_t(c)]) {
        case RedRole: out[std::size_t(c)] = dmx8(r * scale); break;
        case GreenRole: out[std::size_t(c)] = dmx8(g * scale); break;
        case BlueRole: out[std::size_t(c)] = dmx8(b * scale); break;
        // As in encodeFixture, the filter colours and the wheel ignore scale, since they set the
        // hue and not the brightness.
        case CyanRole: out[std::size_t(c)] = 255 - r; break;
        case MagentaRole: out[std::size_t(c)] = 255 - g; break;
        case YellowRole: out[std::size_t(c)] = 255 - b; break;
        case WheelRole:
            out[std::size_t(c)] = channels.wheel ? wheelValueFor(*channels.profile, c, r, g, b).value_or(0) : 0;
            break;
        // Channels of any other role, such as white or a dimmer, keep their values.
        default: break;
        }
    }
}

void FixtureRenderer::recolour(const Fixture &fixture, const ProfileChannels &channels, const LookState &state,
                               const Effect &effect, const EffectCodes &codes, const Rgb *palette, int paletteSize,
                               const CueProgram &program, double tIntoCueMs, double level, bool move, double pan,
                               double tilt, FixtureValues &out)
{
    if (move)
        moveTo(channels, state, pan, tilt, out);
    // A head's new colour changes only its colour channels: everything else the encoder gives
    // does not read the colour, and the raw program is written again last.
    const int heads = std::max(program.heads, 1);
    // The same rule as in encodeFixture: with a dimmer channel the colours stay full, otherwise
    // intensity and trim go into them.
    const double scale = channels.hasDimmer ? 1.0 : clamp01(state.intensity) * levelTrimOf(fixture);
    const bool named = presetReadsName(codes.preset);
    // A fixture without heads of its own may stand in a program of more heads (another
    // fixture with its id has them): the last colour given is the one it shows.
    const int lastHead = channels.hasHeads ? std::min(heads, int(channels.headChannels.size())) - 1 : heads - 1;
    bool given = false;
    Rgb e;
    for (int h = 0; h <= lastHead; ++h) {
        const int index = program.index + h;
        // Heads with equal keys share one result until the next startCue. The time is not part of
        // the key, so colours for another moment need a new stamp. Keys outside the table are
        // worked out anew each time.
        const std::int64_t key = effectColourKey(codes, paletteSize, index);
        bool headGiven;
        Rgb headColour;
        if (key >= 0 && key < kKeyedColours && m_keyStamp[key] == m_cueStamp) {
            headGiven = m_keyGiven[key];
            headColour = m_keyColour[key];
        } else {
            headGiven = effectColourAt(effect, codes, palette, paletteSize, index, program.count, tIntoCueMs,
                                       named ? headName(fixture.fixtureId, h) : QStringView(), &headColour);
            if (key >= 0 && key < kKeyedColours) {
                m_keyStamp[key] = m_cueStamp;
                // That the effect gives no colour is remembered as well, so it is not asked again
                // for this key.
                m_keyGiven[key] = headGiven;
                m_keyColour[key] = headColour;
            }
        }
        if (!headGiven)
            continue;
        given = true;
        e = headColour;
        if (channels.hasHeads)
            paint(channels, program, effect, e, scale, channels.headChannels[std::size_t(h)], out);
    }
    // headOf plays no part here: a fixture without heads has its colour channels in the first
    // list.
    if (given && !channels.hasHeads)
        paint(channels, program, effect, e, scale, channels.headChannels.front(), out);
    // The raw program comes last in fade, over the colour channels just written too.
    fade(channels, state, level, out);
}

FixtureValues renderFixture(const Fixture &fixture, const FixtureProfile &profile, const LookState &state,
                            const Effect &effect, const CueProgram &program, double tIntoCueMs,
                            double cueDurationMs, double level, double pan, double tilt,
                            std::optional<double> zoom, std::optional<double> focus)
{
    // Everything is built anew for this one call, so no encoding, palette or fade table carries
    // over. Code that renders again and again should keep a renderer and its channels instead.
    ProfileChannels channels;
    channels.assign(profile);
    FixtureRenderer renderer;
    FixtureValues out;
    renderer.render(fixture, channels, state, effect, program, tIntoCueMs, cueDurationMs, level, pan, tilt, zoom,
                    focus, out);
    return out;
}

} // namespace km
