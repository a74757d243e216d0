#pragma once
// The channel encoder: what one light should do (colour, level, position, beam, speed, raw
// values) turned into a value for every channel of its fixture profile, and the small rules
// the whole engine shares (8-bit rounding, "#RRGGBB" reading, channel role classes).

#include "enginemath.h"
#include "show/look.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>
#include <vector>

namespace km {

struct CapabilityRange;
struct Fixture;
struct FixtureProfile;

// What the encoder encodes for one fixture or one head.
struct FixtureState {
    LookState look;
    std::optional<double> pan;   // fraction of the standard 540 degrees, 0.5 centre
    std::optional<double> tilt;  // fraction of the standard 270 degrees, 0.5 centre
    std::optional<double> zoom;  // 0..1
    std::optional<double> focus; // 0..1
    double speed = 0;            // 0..1
    double level = 1;            // 0..1
};

// One value 0..255 per channel index of the profile, index 0 first.
using FixtureValues = std::vector<int>;

// Pan and tilt standard ranges in degrees.
inline constexpr double kStandardPanDeg = 540.0;
inline constexpr double kStandardTiltDeg = 270.0;

// x rounded half to even, for 0 <= x < 2^31, whatever rounding mode the floating-point unit
// is in.
inline int roundHalfEvenPositive(double x)
{
    const int whole = int(x);
    const double fraction = x - whole;
    if (fraction > 0.5)
        return whole + 1;
    if (fraction < 0.5)
        return whole;
    return whole + (whole & 1);
}

// x rounded half to even, then held to 0..255; NaN gives 0. Inline: every faded or coloured
// channel of every live cue passes through it on every tick.
inline int dmx8(double x)
{
    // Tested before any conversion, so NaN, infinities and huge values never reach int.
    if (!(x > 0.5))
        return 0; // NaN too; 0.5 itself goes to the even 0
    if (x > 254.5)
        return 255;
    return roundHalfEvenPositive(x);
}
// A 16-bit position as (coarse, fine); NaN counts as 1.
std::pair<int, int> dmx16(double x);
double rescaleToProfileRange(double x, double profileRangeDeg, double standardRangeDeg);
// One pan or tilt position as (coarse, fine); fineRole decides 16 or 8 bits.
std::pair<int, int> encodeAxis(const FixtureProfile &profile, std::optional<double> value,
                               QStringView fineRole, double profileRangeDeg, double standardRangeDeg);
// The same once it is known whether the profile has the fine channel.
std::pair<int, int> encodeAxis(bool sixteenBit, std::optional<double> value, double profileRangeDeg,
                               double standardRangeDeg);

// "#RRGGBB" with any number of leading "#" and hex digits of either case; anything else
// leaves r, g and b at 0.
void parseHexColour(QStringView text, int &r, int &g, int &b);

// Colour wheel: the wanted colour scaled so that its largest component is 255.
void normaliseRgb(int &r, int &g, int &b);
// Red-mean weighted RGB distance, scaled by 256; (r1, g1, b1) is the wanted colour.
int wheelDistance(int r1, int g1, int b1, int r2, int g2, int b2);
// Of a wheel channel's ranges, the slot nearest to the colour: ranges without a colour and
// split slots (with a second colour) are passed over; the first of equal distances wins.
// Null when no slot is left.
const CapabilityRange *nearestWheelSlot(const QList<CapabilityRange> &ranges, int r, int g, int b);
// The DMX value of the wheel slot nearest to the colour; none for black or a wheel without
// coloured slots.
std::optional<int> wheelValueFor(const FixtureProfile &profile, int channel, int r, int g, int b);

bool isMovementRole(QStringView role);
bool isBeamRole(QStringView role);
bool isColourFilterRole(QStringView role);
// A channel whose role is a movement, beam or colour filter role: held, never faded.
bool isAttributeChannel(const FixtureProfile &profile, int channel);
// An attribute channel, or one the profile gives an open value.
bool isUnfadedChannel(const FixtureProfile &profile, int channel);

int encodeBeamChannel(const FixtureProfile &profile, int channel, std::optional<double> value);

double panTiltSpeedOf(const Fixture &fixture);
double levelTrimOf(const Fixture &fixture);
// (pan, tilt) the look gives the fixture: its aim where set, else the fixture's home.
std::pair<double, double> lookPanTiltOf(const Look &look, const Fixture &fixture);
// (zoom, focus), each present only when the look's aim for the fixture sets it.
std::pair<std::optional<double>, std::optional<double>> lookBeamOf(const Look &look, const Fixture &fixture);
// The same from the fixture's aim once found; null when the look has none for it.
std::pair<double, double> aimPanTiltOf(const LookAim *aim, const Fixture &fixture);
std::pair<std::optional<double>, std::optional<double>> aimBeamOf(const LookAim *aim);

FixtureValues encodeFixture(const FixtureProfile &profile, const FixtureState &state);
// The same into a buffer the caller keeps, so that a render loop does not allocate.
void encodeFixture(const FixtureProfile &profile, const FixtureState &state, FixtureValues &out);

} // namespace km
