/*
 * Turns the wanted state of one light into one number from 0 to 255 for each channel of its
 * profile. encodeFixture goes over the channels twice: the first pass learns which roles exist,
 * the second computes each value, and the raw program entries are written over the result at the
 * end. The axis, wheel, beam and colour helpers are separate functions because code that updates a
 * finished buffer has to follow the same rules as a full encoding. Nothing is kept between calls,
 * so a result depends only on the arguments.
 */
#include "encoder.h"

#include "colourmodel.h"
#include "show/fixtureprofile.h"
#include "show/hexdigit.h"
#include "show/rig.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace km {

namespace {

enum class Role {
    Other,
    Pan,
    PanFine,
    Tilt,
    TiltFine,
    Red,
    Green,
    Blue,
    Cyan,
    Magenta,
    Yellow,
    White,
    Amber,
    WarmWhite,
    CoolWhite,
    Uv,
    Dim,
    ColourWheel,
    Speed,
    Strobe,
    Zoom,
    Focus,
};

// By length first: this runs for every channel of every fixture on every tick.
Role roleOf(QStringView role)
{
    // The length only picks the candidates; the text is still compared. A new role name has to go
    // under the case of its exact length, or it is never found and its channel is treated as
    // Other.
    switch (role.size()) {
    case 2:
        return role == u"uv" ? Role::Uv : Role::Other;
    case 3:
        if (role == u"dim")
            return Role::Dim;
        if (role == u"red")
            return Role::Red;
        return role == u"pan" ? Role::Pan : Role::Other;
    case 4:
        if (role == u"blue")
            return Role::Blue;
        if (role == u"tilt")
            return Role::Tilt;
        if (role == u"cyan")
            return Role::Cyan;
        return role == u"zoom" ? Role::Zoom : Role::Other;
    case 5:
        if (role == u"green")
            return Role::Green;
        if (role == u"white")
            return Role::White;
        if (role == u"amber")
            return Role::Amber;
        if (role == u"speed")
            return Role::Speed;
        return role == u"focus" ? Role::Focus : Role::Other;
    case 6:
        if (role == u"yellow")
            return Role::Yellow;
        return role == u"strobe" ? Role::Strobe : Role::Other;
    case 7:
        return role == u"magenta" ? Role::Magenta : Role::Other;
    case 8:
        return role == u"pan_fine" ? Role::PanFine : Role::Other;
    case 9:
        return role == u"tilt_fine" ? Role::TiltFine : Role::Other;
    case 10:
        if (role == u"warm_white")
            return Role::WarmWhite;
        return role == u"cool_white" ? Role::CoolWhite : Role::Other;
    case 11:
        return role == u"color_wheel" ? Role::ColourWheel : Role::Other;
    default:
        return Role::Other;
    }
}

int saturateToInt(std::int64_t value)
{
    // The clamp runs while the value is still 64 bits wide; converting first would already have
    // lost the high bits.
    return int(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

} // namespace

std::pair<int, int> dmx16(double x)
{
    // NaN fails this test and the next one, so it keeps the full 65535. As an example, 0.5 gives
    // 32767.5, which rounds to the even 32768 and is split into coarse 128 and fine 0.
    if (x <= 0)
        return {0, 0};
    int n = 65535;
    if (x < 1)
        n = std::min(roundHalfEvenPositive(x * 65535.0), 65535);
    return {n >> 8, n & 0xff};
}

double rescaleToProfileRange(double x, double profileRangeDeg, double standardRangeDeg)
{
    // The negated test also catches a NaN range. Without a usable range the fraction passes
    // through as it is.
    if (!(profileRangeDeg > 0) || profileRangeDeg == standardRangeDeg)
        return x;
    // Scaling is done around the centre, so 0.5 stays 0.5 for every range. With a standard of 540
    // degrees, a 360 degree head asked for 0.6 gets 0.5 + 0.1 * 1.5 = 0.65; asked for 1 it would
    // need 1.25 and stops at its end, 1.
    return clamp01(0.5 + (x - 0.5) * standardRangeDeg / profileRangeDeg);
}

std::pair<int, int> encodeAxis(bool sixteenBit, std::optional<double> value, double profileRangeDeg,
                               double standardRangeDeg)
{
    // No position gives 0, the end of the range, and not the centre.
    if (!value)
        return {0, 0};
    const double x = rescaleToProfileRange(clamp01(*value), profileRangeDeg, standardRangeDeg);
    if (sixteenBit)
        return dmx16(x);
    // Without a fine channel the position is rounded to 8 bits instead of cutting off the low
    // byte: 0.5 gives 127.5 and so 128.
    return {dmx8(x * 255.0), 0};
}

std::pair<int, int> encodeAxis(const FixtureProfile &profile, std::optional<double> value,
                               QStringView fineRole, double profileRangeDeg, double standardRangeDeg)
{
    return encodeAxis(profile.channels.contains(fineRole), value, profileRangeDeg, standardRangeDeg);
}

void parseHexColour(QStringView text, int &r, int &g, int &b)
{
    // Black is set first, and the outputs are touched again only after all six digits have been
    // read, so a bad digit cannot leave a half-read colour behind.
    r = g = b = 0;
    qsizetype start = 0;
    while (start < text.size() && text.at(start) == u'#')
        ++start;
    const QStringView digits = text.mid(start);
    // Short forms such as "#FFF" are not expanded; they stay black.
    if (digits.size() != 6)
        return;
    int values[6];
    for (int i = 0; i < 6; ++i) {
        values[i] = hexDigitValue(digits.at(i));
        if (values[i] < 0)
            return;
    }
    r = values[0] * 16 + values[1];
    g = values[2] * 16 + values[3];
    b = values[4] * 16 + values[5];
}

void normaliseRgb(int &r, int &g, int &b)
{
    // The largest component is taken before r, g and b are overwritten. Black has nothing to scale
    // and would divide by zero; 255 or more needs no scaling up.
    const std::int64_t m = std::max({r, g, b});
    if (m < 1 || m > 254)
        return;
    // 64 bits: components below the largest may be anything a caller passes.
    r = saturateToInt((std::int64_t(r) * 255 + m / 2) / m);
    // Adding m / 2 before the division rounds to nearest for components that are not negative:
    // (100, 50, 0) has m = 100 and becomes (255, 128, 0).
    g = saturateToInt((std::int64_t(g) * 255 + m / 2) / m);
    b = saturateToInt((std::int64_t(b) * 255 + m / 2) / m);
}

int wheelDistance(int r1, int g1, int b1, int r2, int g2, int b2)
{
    // Below 2^31 for components 0..255; wider inputs saturate instead of overflowing.
    const std::int64_t rm = (std::int64_t(r1) + r2) / 2;
    // Green has the fixed weight 1024, while the weights of red and blue move against each other
    // with the mean red. From (255, 0, 0), a slot with 128 more green is 16384 * 1024 = 16777216
    // away, one with 128 more blue only 16384 * 512 = 8388608.
    const std::int64_t dr = std::int64_t(r1) - r2;
    const std::int64_t dg = std::int64_t(g1) - g2;
    const std::int64_t db = std::int64_t(b1) - b2;
    const long double distance = (long double)(dg * dg) * 1024 + (long double)(dr * dr) * (long double)(rm + 512)
        + (long double)(db * db) * (long double)(767 - rm);
    if (distance >= (long double)INT_MAX)
        return INT_MAX;
    if (distance <= (long double)INT_MIN)
        return INT_MIN;
    return int(distance);
}

const CapabilityRange *nearestWheelSlot(const QList<CapabilityRange> &ranges, int r, int g, int b)
{
    // Works on the copies of r, g and b, so a dim colour picks the same slot as its full version,
    // apart from rounding. The slot colours are compared as written. The pointer returned leads
    // into ranges and is good only as long as that list is.
    normaliseRgb(r, g, b);
    const CapabilityRange *best = nullptr;
    int bestDistance = 0;
    for (const CapabilityRange &range : ranges) {
        if (range.color.isEmpty() || !range.color2.isEmpty())
            continue;
        int sr, sg, sb;
        // A colour text that cannot be read comes back as black, so such a slot still takes part,
        // as a black one.
        parseHexColour(range.color, sr, sg, sb);
        const int distance = wheelDistance(r, g, b, sr, sg, sb);
        // Testing best first lets the first usable slot in whatever its distance, even when that
        // has saturated.
        if (!best || distance < bestDistance) {
            best = &range;
            bestDistance = distance;
        }
    }
    return best;
}

std::optional<int> wheelValueFor(const FixtureProfile &profile, int channel, int r, int g, int b)
{
    // Black has no hue to look for and normaliseRgb leaves it alone; without this test the darkest
    // slot would tend to win.
    if (r == 0 && g == 0 && b == 0)
        return std::nullopt;
    const CapabilityRange *slot = nearestWheelSlot(profile.rangesOf(channel), r, g, b);
    if (!slot)
        return std::nullopt;
    // The middle of the slot, rounded towards zero: 10..19 gives 14. The sum is 64 bits wide so
    // that large limits cannot overflow it.
    return int((std::int64_t(slot->min) + slot->max) / 2);
}

bool isMovementRole(QStringView role)
{
    const Role kind = roleOf(role);
    return kind == Role::Pan || kind == Role::Tilt || kind == Role::Speed || kind == Role::PanFine
        || kind == Role::TiltFine;
}

bool isBeamRole(QStringView role)
{
    const Role kind = roleOf(role);
    return kind == Role::Zoom || kind == Role::Focus;
}

bool isColourFilterRole(QStringView role)
{
    // These are the roles encodeFixture computes from the colour without the level. Red, green and
    // blue are absent because they carry brightness and have to fade.
    const Role kind = roleOf(role);
    return kind == Role::Cyan || kind == Role::Magenta || kind == Role::Yellow || kind == Role::ColourWheel;
}

bool isAttributeChannel(const FixtureProfile &profile, int channel)
{
    // An index outside the profile is answered with false, so callers may pass one without
    // checking.
    if (channel < 0 || channel >= profile.channels.size())
        return false;
    const QString &role = profile.channels.at(channel);
    return isMovementRole(role) || isBeamRole(role) || isColourFilterRole(role);
}

bool isUnfadedChannel(const FixtureProfile &profile, int channel)
{
    // Fading a channel that has an open value would move it away from that value, which is why it
    // is held like an attribute.
    return isAttributeChannel(profile, channel) || profile.openValue(channel) != 0;
}

int encodeBeamChannel(const FixtureProfile &profile, int channel, std::optional<double> value)
{
    // A missing value gives plain 0 even on an inverted channel; the inversion applies only to a
    // value that was set.
    if (!value)
        return 0;
    const int d = dmx8(clamp01(*value) * 255.0);
    // Inverted after rounding, so both directions add up to exactly 255: 0.25 gives 64, or 191
    // when inverted.
    return profile.isInverted(channel) ? 255 - d : d;
}

// clamp01 turns NaN into 1, so a broken setting means full speed here and full level in
// levelTrimOf.
double panTiltSpeedOf(const Fixture &fixture) { return clamp01(fixture.panTiltSpeed); }

double levelTrimOf(const Fixture &fixture) { return clamp01(fixture.levelTrim); }

namespace {

const LookAim *aimOf(const Look &look, const Fixture &fixture)
{
    // The pointer leads into look.aims, so it must not outlive the look or a change to its aims.
    const auto aim = look.aims.constFind(fixture.fixtureId);
    return aim == look.aims.constEnd() ? nullptr : &aim.value();
}

} // namespace

std::pair<double, double> aimPanTiltOf(const LookAim *aim, const Fixture &fixture)
{
    double pan = fixture.panHome;
    double tilt = fixture.tiltHome;
    if (aim) {
        // Pan and tilt are taken separately: an aim that sets only pan leaves tilt at the
        // fixture's home.
        if (aim->hasPan)
            pan = aim->pan;
        if (aim->hasTilt)
            tilt = aim->tilt;
    }
    return {clamp01(pan), clamp01(tilt)};
}

std::pair<std::optional<double>, std::optional<double>> aimBeamOf(const LookAim *aim)
{
    std::pair<std::optional<double>, std::optional<double>> beam;
    if (!aim)
        return beam;
    if (aim->hasZoom)
        beam.first = clamp01(aim->zoom);
    if (aim->hasFocus)
        beam.second = clamp01(aim->focus);
    return beam;
}

std::pair<double, double> lookPanTiltOf(const Look &look, const Fixture &fixture)
{
    return aimPanTiltOf(aimOf(look, fixture), fixture);
}

std::pair<std::optional<double>, std::optional<double>> lookBeamOf(const Look &look, const Fixture &fixture)
{
    return aimBeamOf(aimOf(look, fixture));
}

FixtureValues encodeFixture(const FixtureProfile &profile, const FixtureState &state)
{
    FixtureValues values;
    encodeFixture(profile, state, values);
    return values;
}

void encodeFixture(const FixtureProfile &profile, const FixtureState &state, FixtureValues &out)
{
    const QStringList &channels = profile.channels;
    const qsizetype count = channels.size();
    // The buffer is resized to the profile, whatever it held before. Callers rely on one entry per
    // channel.
    out.assign(std::size_t(count), 0);
    if (count == 0)
        return;

    // One pass to learn the roles: the dimmer and the fine channels change every other value.
    // The roles are kept in the output buffer until their values replace them.
    bool hasDimmer = false, panFineChannel = false, tiltFineChannel = false;
    for (qsizetype i = 0; i < count; ++i) {
        const Role role = roleOf(channels.at(i));
        hasDimmer = hasDimmer || role == Role::Dim;
        panFineChannel = panFineChannel || role == Role::PanFine;
        tiltFineChannel = tiltFineChannel || role == Role::TiltFine;
        out[std::size_t(i)] = int(role);
    }

    const LookState &look = state.look;
    int red, green, blue;
    parseHexColour(look.color, red, green, blue);
    // With intensity 0.5 and level 0.8, full red on a fixture without a dimmer becomes 255 * 0.4 =
    // 102. With a dimmer, red stays 255 and the dimmer channel gets the 102.
    const double level = clamp01(state.level);
    // With a dimmer channel the colour channels show the full colour and the dimmer fades.
    const double scale = hasDimmer ? 1.0 : clamp01(look.intensity) * level;
    int wheelMode = -1; // not yet asked: few profiles have a wheel

    // Both axes are worked out once, because coarse and fine must come from the same 16-bit number
    // even when their channels lie far apart.
    const auto [panCoarse, panFine] = encodeAxis(panFineChannel, state.pan, profile.panRangeDeg, kStandardPanDeg);
    const auto [tiltCoarse, tiltFine] = encodeAxis(tiltFineChannel, state.tilt, profile.tiltRangeDeg, kStandardTiltDeg);

    for (qsizetype i = 0; i < count; ++i) {
        const int index = int(i);
        int value = 0;
        switch (Role(out[std::size_t(i)])) {
        case Role::Pan: value = panCoarse; break;
        case Role::PanFine: value = panFine; break;
        case Role::Tilt: value = tiltCoarse; break;
        case Role::TiltFine: value = tiltFine; break;
        case Role::Red: value = dmx8(red * scale); break;
        case Role::Green: value = dmx8(green * scale); break;
        case Role::Blue: value = dmx8(blue * scale); break;
        // Filters take light away, so they are the complement of the colour and ignore scale;
        // dimming them would change the hue instead of the brightness.
        case Role::Cyan: value = 255 - red; break;
        case Role::Magenta: value = 255 - green; break;
        case Role::Yellow: value = 255 - blue; break;
        case Role::White: value = dmx8(look.white * 255.0 * scale); break;
        case Role::Amber: value = dmx8(look.amber * 255.0 * scale); break;
        case Role::WarmWhite:
            // Warm and cool cross over at temperature 0.5, where both are full. At 0.25 warm is
            // held at 1 and cool gets 0.5.
            value = dmx8(look.white * std::min(2.0 * (1.0 - look.temperature), 1.0) * 255.0 * scale);
            break;
        case Role::CoolWhite: value = dmx8(look.white * std::min(2.0 * look.temperature, 1.0) * 255.0 * scale); break;
        case Role::Dim: value = dmx8(look.intensity * level * 255.0); break;
        case Role::ColourWheel:
            if (wheelMode < 0)
                wheelMode = colourModelOf(profile) == u"wheel" ? 1 : 0;
            // On a profile of any other colour model the wheel stays at 0, as it does for black.
            if (wheelMode == 1)
                value = wheelValueFor(profile, index, red, green, blue).value_or(0);
            break;
        case Role::Speed:
            if (state.speed >= 1)
                value = 255;
            else if (state.speed > 0)
                value = dmx8(state.speed * 255.0);
            break;
        case Role::Strobe: value = profile.openValue(index); break;
        case Role::Zoom: value = encodeBeamChannel(profile, index, state.zoom); break;
        case Role::Focus: value = encodeBeamChannel(profile, index, state.focus); break;
        case Role::Uv:
        case Role::Other: break;
        }
        out[std::size_t(i)] = value;
    }

    // Raw values win over everything computed, position and colour included.
    for (const ProgramEntry &entry : look.program) {
        // Entries are applied in order, so the last one for an offset stands. Offsets outside the
        // profile are skipped.
        if (entry.offset >= 0 && entry.offset < count)
            out[std::size_t(entry.offset)] = std::clamp(entry.value, 0, 255);
    }
}

} // namespace km
