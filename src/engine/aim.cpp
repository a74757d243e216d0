/*
 * Converts between a moving head's pan and tilt fractions and points on a stage, and fits a head's
 * mounting data to measured marks. beamDirection is the forward model; hitPoint and the
 * calibration residuals build on it, while solve inverts it in closed form, so a change to its
 * signs or ranges must be made in both. Positions across the stage are fractions scaled by the
 * stage size, heights are metres and angles are degrees. repointAim ties it together by solving a
 * look's target point and interpolating the focus for its distance.
 */
#include "engine/aim.h"

#include "engine/enginemath.h"
#include "show/look.h"
#include "show/rig.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace km {

namespace {

constexpr double kDeg = 180.0 / std::numbers::pi;
constexpr double kRad = std::numbers::pi / 180.0;
// The end of travel plus a hair, so a point exactly there still counts as reachable.
constexpr double kTiltLimit = 135.000000001;
// Full travel is 540 degrees of pan and 270 of tilt, centred on fraction 0.5; the limits are half
// of that.
constexpr double kPanLimit = 270.000000001;
// Serves both as a length in metres and as a slope, below which a distance or a vertical beam
// component counts as zero.
constexpr double kTiny = 1e-9;
// Height in metres for a look's target point that has no height of its own.
constexpr double kDefaultTargetHeight = 1.2;

// Into (-180, 180].
double wrapDegrees(double angle)
{
    // fmod keeps the sign and leaves a value between -360 and 360, so one correction is enough:
    // -190 becomes 170, and -180 becomes 180.
    double r = std::fmod(angle, 360.0);
    if (r <= -180)
        r += 360;
    else if (r > 180)
        r -= 360;
    return r;
}

enum class Parameter { X, Y, Height, Facing, PanTrim, TiltTrim, Unknown };

// The accepted names are the ones that calibrationParameters hands out. Another name maps to
// Unknown, which reads as 0 and ignores writes.
Parameter parameterOf(QStringView name)
{
    if (name == u"x")
        return Parameter::X;
    if (name == u"y")
        return Parameter::Y;
    if (name == u"height_m")
        return Parameter::Height;
    if (name == u"facing_deg")
        return Parameter::Facing;
    if (name == u"pan_trim_deg")
        return Parameter::PanTrim;
    if (name == u"tilt_trim_deg")
        return Parameter::TiltTrim;
    return Parameter::Unknown;
}

// Probe distance for the numeric derivative in calibrateFromMarks, in the parameter's own unit: a
// fraction of the stage, metres or degrees.
double fitStep(Parameter p)
{
    switch (p) {
    case Parameter::X:
    case Parameter::Y:
        return 0.01;
    case Parameter::Height:
        return 0.05;
    case Parameter::Facing:
    case Parameter::PanTrim:
    case Parameter::TiltTrim:
        return 0.5;
    case Parameter::Unknown:
        break;
    }
    return 0;
}

double get(const FixtureAim &aim, Parameter p)
{
    switch (p) {
    case Parameter::X:
        return aim.x;
    case Parameter::Y:
        return aim.y;
    case Parameter::Height:
        return aim.height_m;
    case Parameter::Facing:
        return aim.facing_deg;
    case Parameter::PanTrim:
        return aim.pan_trim_deg;
    case Parameter::TiltTrim:
        return aim.tilt_trim_deg;
    case Parameter::Unknown:
        break;
    }
    return 0;
}

// Keeps the fit inside physical bounds: position within the stage, height from 0 to 30 m, facing
// wrapped. A value that is not finite leaves the old one in place. The trims have no bounds.
void set(FixtureAim &aim, Parameter p, double value)
{
    if (!std::isfinite(value))
        return;
    switch (p) {
    case Parameter::X:
        aim.x = std::clamp(value, 0.0, 1.0);
        break;
    case Parameter::Y:
        aim.y = std::clamp(value, 0.0, 1.0);
        break;
    case Parameter::Height:
        aim.height_m = std::clamp(value, 0.0, 30.0);
        break;
    case Parameter::Facing:
        aim.facing_deg = wrapDegrees(value);
        break;
    case Parameter::PanTrim:
        aim.pan_trim_deg = value;
        break;
    case Parameter::TiltTrim:
        aim.tilt_trim_deg = value;
        break;
    case Parameter::Unknown:
        break;
    }
}

// Writes 2 × marks residuals to out and returns their sum of squares.
double residualsInto(const FixtureAim &aim, const StageSize &size, const QList<CalibrationMark> &marks, double *out)
{
    double cost = 0;
    for (const CalibrationMark &mark : marks) {
        const double dx = (mark.x - aim.x) * size.width_m;
        const double dy = (mark.y - aim.y) * size.depth_m;
        const double dz = mark.z - aim.height_m;
        const double f = std::sqrt(dx * dx + dy * dy + dz * dz);
        double panResidual = 0;
        double tiltResidual = 0;
        // A mark at the head's own position has no direction, so it adds two zeros instead of
        // dividing by zero.
        if (!(f < kTiny)) {
            const double wantedHeading = std::atan2(dx / f, -dy / f) * kDeg;
            // Rounding can push the ratio slightly past 1, where asin would return NaN.
            const double wantedElevation = std::asin(std::clamp(dz / f, -1.0, 1.0)) * kDeg;
            const AimDirection beam = aim.beamDirection(mark.pan, mark.tilt);
            const double beamHeading = std::atan2(beam.dx, -beam.dy) * kDeg;
            const double beamElevation = std::asin(std::clamp(beam.dz, -1.0, 1.0)) * kDeg;
            // Heading errors shrink towards the vertical, where a large pan change barely moves
            // the beam: 10 degrees off at an elevation of 60 counts as 5. Wrapping comes first, so
            // headings of 179 and -179 differ by 2 degrees, not 358.
            panResidual = std::cos(wantedElevation * kRad) * wrapDegrees(beamHeading - wantedHeading);
            tiltResidual = beamElevation - wantedElevation;
        }
        *out++ = panResidual;
        *out++ = tiltResidual;
        cost += panResidual * panResidual + tiltResidual * tiltResidual;
    }
    return cost;
}

// Solves (a) x = b in place by Gauss-Jordan elimination with partial pivoting; a is n × n, row
// major. False when a pivot falls below 1e-12.
bool solveLinear(double *a, double *b, int n)
{
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int row = col + 1; row < n; ++row) {
            // Choosing the largest remaining entry as pivot limits the growth of rounding errors.
            if (std::fabs(a[row * n + col]) > std::fabs(a[pivot * n + col]))
                pivot = row;
        }
        // Written so that a NaN pivot fails too.
        if (!(std::fabs(a[pivot * n + col]) >= 1e-12))
            return false;
        if (pivot != col) {
            for (int k = 0; k < n; ++k)
                std::swap(a[pivot * n + k], a[col * n + k]);
            std::swap(b[pivot], b[col]);
        }
        // Copied first because the loop overwrites the pivot itself with 1.
        const double p = a[col * n + col];
        for (int k = 0; k < n; ++k)
            a[col * n + k] /= p;
        b[col] /= p;
        // Clears the column above and below the pivot, so b holds the solution at the end without
        // back substitution. Both arrays are changed even when a later pivot fails, so a caller
        // must refill them before trying again.
        for (int row = 0; row < n; ++row) {
            if (row == col)
                continue;
            const double factor = a[row * n + col];
            if (factor == 0)
                continue;
            for (int k = 0; k < n; ++k)
                a[row * n + k] -= factor * a[col * n + k];
            b[row] -= factor * b[col];
        }
    }
    return true;
}

} // namespace

// Accepts 1 to 60 metres each way. A NaN fails every comparison and is refused as well.
bool stageSizeValid(const StageSize &size)
{
    return size.width_m >= 1 && size.width_m <= 60 && size.depth_m >= 1 && size.depth_m <= 60;
}

StageSize stageSizeOf(const Rig &rig)
{
    return StageSize{rig.stageWidth, rig.stageDepth};
}

bool isAimable(const Rig &rig, const Fixture &fixture)
{
    return stageSizeValid(stageSizeOf(rig)) && fixture.hasHeight;
}

// The home position becomes the current pan and tilt, which solve uses to choose between solutions
// and returns when there is none. A missing height becomes 0, so a caller that needs a real one
// must check hasHeight first.
FixtureAim FixtureAim::of(const Fixture &fixture)
{
    FixtureAim aim;
    aim.x = fixture.x;
    aim.y = fixture.y;
    aim.height_m = fixture.hasHeight ? fixture.height : 0;
    aim.hung = fixture.hung;
    aim.facing_deg = fixture.facing;
    aim.pan_reverse = fixture.panReverse;
    aim.tilt_reverse = fixture.tiltReverse;
    aim.pan_trim_deg = fixture.panTrim;
    aim.tilt_trim_deg = fixture.tiltTrim;
    aim.pan = clamp01(fixture.panHome);
    aim.tilt = clamp01(fixture.tiltHome);
    return aim;
}

double FixtureAim::parameter(QStringView name) const
{
    return get(*this, parameterOf(name));
}

void FixtureAim::setParameter(QStringView name, double value)
{
    set(*this, parameterOf(name), value);
}

// Returns a unit vector. Fraction 0.5 is the middle of travel, where an upright head without trim
// points straight up and a hung one straight down. With no trims and facing 0, pan 0.5 and tilt
// 1/3 give a tilt of -45 degrees and the direction (0, -0.707, 0.707).
AimDirection FixtureAim::beamDirection(double panFraction, double tiltFraction) const
{
    double panAngle = panFraction >= 1 ? 270.0 : panFraction <= 0 ? -270.0 : (panFraction - 0.5) * 540;
    double tiltAngle = tiltFraction >= 1 ? 135.0 : tiltFraction <= 0 ? -135.0 : (tiltFraction - 0.5) * 270;
    if (pan_reverse)
        panAngle = -panAngle;
    // Hanging the head turns its pan the other way, so a head that is both hung and reversed ends
    // up unchanged. solve folds the two flags into one test.
    if (hung)
        panAngle = -panAngle;
    if (tilt_reverse)
        tiltAngle = -tiltAngle;
    const double azimuth = (pan_trim_deg + panAngle + facing_deg) * kRad;
    const double t = (tiltAngle + tilt_trim_deg) * kRad;
    const double lean = std::sin(t);
    const double up = std::cos(t);
    return AimDirection{-lean * std::sin(azimuth), lean * std::cos(azimuth), hung ? -up : up};
}

std::optional<StageHit> FixtureAim::hitPoint(const StageSize &size, double panFraction, double tiltFraction,
                                             double planeHeight) const
{
    const AimDirection d = beamDirection(panFraction, tiltFraction);
    // A level beam never meets a horizontal plane.
    if (std::fabs(d.dz) < kTiny)
        return std::nullopt;
    // The direction has length 1, so this is the distance in metres along the beam. A head at 6 m
    // pointing straight down reaches the floor at (0 - 6) / -1 = 6. Zero or less means that the
    // plane is not in front of the head.
    const double s = (planeHeight - height_m) / d.dz;
    if (!(s > 0))
        return std::nullopt;
    // The result is in metres, not stage fractions, and may lie outside the stage.
    return StageHit{x * size.width_m + d.dx * s, y * size.depth_m + d.dy * s};
}

// Inverts beamDirection. A direction can be reached by leaning either way, with pan half a turn
// apart, and often with an extra full turn of pan. Among the candidates within travel the one with
// the least pan movement from the current position wins; tilt movement plays no part. If none is
// within travel, the current position is returned.
PanTilt FixtureAim::solve(const StageSize &size, double xt, double yt, double zt) const
{
    const PanTilt current{pan, tilt};
    const double dx = (xt - x) * size.width_m;
    const double dy = (yt - y) * size.depth_m;
    const double dz = zt - height_m;
    const double h = std::sqrt(dx * dx + dy * dy);
    if (!(std::sqrt(h * h + dz * dz) >= kTiny))
        return current;
    // Straight above or below, the heading is undefined; using the facing direction keeps the pan
    // angle defined there.
    const double heading = h > kTiny ? std::atan2(dx, -dy) * kDeg : facing_deg;

    bool found = false;
    double bestKey = 0;
    PanTilt best = current;
    const bool panFlipped = hung != pan_reverse;
    // For an upright head at height 0, facing 0, with a target 4 m towards smaller y and 4 m up,
    // branch 0 gives tilt -45 and pan 0, the fractions 0.333 and 0.5. Branch 180 gives tilt 45
    // with pan -180 or 180, so tilt 0.667 and pan 0.167 or 0.833. From a current pan of 0.5 the
    // first wins, from 0.8 the last.
    for (const double branch : {0.0, 180.0}) {
        // Undoes the steps of beamDirection in reverse order: trim first, then the reversed
        // direction.
        double k = std::atan2(branch == 0 ? -h : h, hung ? -dz : dz) * kDeg - tilt_trim_deg;
        if (tilt_reverse)
            k = -k;
        if (!(std::fabs(k) <= kTiltLimit))
            continue;
        const double l = wrapDegrees(branch + heading - facing_deg);
        for (const int turn : {-1, 0, 1}) {
            const double c = l + 360.0 * turn - pan_trim_deg;
            const double p = panFlipped ? -c : c;
            if (!(std::fabs(p) <= kPanLimit))
                continue;
            const PanTilt candidate{0.5 + p / 540, 0.5 + k / 270};
            // Moves within a nanofraction count as equal; nearbyint rounds half to even.
            const double key = std::nearbyint(std::fabs(candidate.pan - pan) * 1e9);
            // On equal movement the lower pan wins, so the choice does not depend on rounding
            // noise or on the order of the loops.
            if (!found || key < bestKey || (key == bestKey && candidate.pan < best.pan)) {
                found = true;
                bestKey = key;
                best = candidate;
            }
        }
    }
    if (!found)
        return current;
    // The slack in the travel limits lets a candidate lie a hair outside 0 to 1.
    return PanTilt{std::clamp(best.pan, 0.0, 1.0), std::clamp(best.tilt, 0.0, 1.0)};
}

double FixtureAim::distanceTo(const StageSize &size, double xt, double yt, double zt) const
{
    const double dx = (xt - x) * size.width_m;
    const double dy = (yt - y) * size.depth_m;
    const double dz = zt - height_m;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Each mark supplies two residuals, so the number of fitted values stays at or below that: two for
// one mark, three for two, five for three or more. Facing and pan trim are not fitted together
// because beamDirection merely adds them, and the marks could not tell them apart.
QStringList calibrationParameters(int markCount)
{
    if (markCount <= 0)
        return {};
    if (markCount == 1)
        return {QStringLiteral("pan_trim_deg"), QStringLiteral("tilt_trim_deg")};
    if (markCount == 2)
        return {QStringLiteral("facing_deg"), QStringLiteral("tilt_trim_deg"), QStringLiteral("height_m")};
    return {QStringLiteral("facing_deg"), QStringLiteral("tilt_trim_deg"), QStringLiteral("height_m"), QStringLiteral("x"),
            QStringLiteral("y")};
}

// Two values in degrees per mark, pan before tilt, in the order of the marks.
QList<double> calibrationResiduals(const FixtureAim &aim, const StageSize &size, const QList<CalibrationMark> &marks)
{
    QList<double> residuals(marks.size() * 2);
    residualsInto(aim, size, marks, residuals.data());
    return residuals;
}

// Damped least squares in the Levenberg-Marquardt manner. Each round measures how the residuals
// react to a small change of each parameter, solves for a step and keeps it only if the squared
// error drops. Without marks the start aim comes back unfitted; with maxIterations below 1 it is
// only rated.
CalibrationResult calibrateFromMarks(const FixtureAim &start, const StageSize &size, const QList<CalibrationMark> &marks,
                                     const QStringList &parameters, int maxIterations)
{
    CalibrationResult result;
    result.aim = start;
    const QStringList names = parameters.isEmpty() ? calibrationParameters(int(std::min<qsizetype>(marks.size(), 3)))
                                                   : parameters;
    if (marks.isEmpty() || names.isEmpty())
        return result;
    result.parameters = names;

    const int n = int(names.size());
    const qsizetype m = marks.size() * 2;
    std::vector<Parameter> params(n);
    for (int i = 0; i < n; ++i)
        params[i] = parameterOf(names[i]);
    // One allocation for every buffer of the fit: r0, trial residuals, J (m × n, column
    // major), A, the damped copy, g and delta.
    std::vector<double> buffer(size_t(m) * (n + 2) + size_t(n) * n * 2 + size_t(n) * 2);
    double *r0 = buffer.data();
    double *rTrial = r0 + m;
    double *jacobian = rTrial + m;
    double *a = jacobian + m * n;
    double *damped = a + size_t(n) * n;
    double *g = damped + size_t(n) * n;
    double *delta = g + n;

    FixtureAim working = start;
    double cost = residualsInto(working, size, marks, r0);
    int evaluations = 1;
    double lambda = 0.001;
    int accepted = 0;
    bool stop = maxIterations < 1;
    while (!stop) {
        // r0 holds the working aim's residuals here.
        for (int j = 0; j < n; ++j) {
            const double value = get(working, params[j]);
            double step = fitStep(params[j]);
            FixtureAim probe = working;
            set(probe, params[j], value + step);
            // At an upper bound the clamp swallows the forward step, so the probe goes backwards:
            // x = 1 is tested at 0.99 with a step of -0.01.
            if (get(probe, params[j]) == value) {
                step = -step;
                set(probe, params[j], value + step);
            }
            residualsInto(probe, size, marks, rTrial);
            ++evaluations;
            double *column = jacobian + j * m;
            // An unknown parameter has step 0 and gets a zero column. Its gradient is then 0 too,
            // so the fit leaves it alone.
            for (qsizetype i = 0; i < m; ++i)
                column[i] = step != 0 ? (rTrial[i] - r0[i]) / step : 0;
        }
        for (int j = 0; j < n; ++j) {
            const double *cj = jacobian + j * m;
            // The matrix is symmetric, so only the upper half is computed and then mirrored.
            for (int k = j; k < n; ++k) {
                const double *ck = jacobian + k * m;
                double sum = 0;
                for (qsizetype i = 0; i < m; ++i)
                    sum += cj[i] * ck[i];
                a[j * n + k] = sum;
                a[k * n + j] = sum;
            }
            double sum = 0;
            for (qsizetype i = 0; i < m; ++i)
                sum += cj[i] * r0[i];
            g[j] = sum;
        }

        bool improved = false;
        // Every failed attempt raises the damping tenfold, which shortens the step and turns it
        // towards steepest descent. After eight failures the fit ends with the best aim so far.
        for (int attempt = 0; attempt < 8 && !improved; ++attempt) {
            // solveLinear destroys its inputs, so each attempt starts again from the undamped
            // matrix and the negated gradient.
            std::copy(a, a + size_t(n) * n, damped);
            for (int j = 0; j < n; ++j) {
                damped[j * n + j] += lambda;
                delta[j] = -g[j];
            }
            if (solveLinear(damped, delta, n)) {
                FixtureAim trial = working;
                for (int j = 0; j < n; ++j)
                    set(trial, params[j], get(working, params[j]) + delta[j]);
                const double trialCost = residualsInto(trial, size, marks, rTrial);
                ++evaluations;
                // A NaN cost fails this test and is handled like a step that made things worse.
                if (trialCost < cost) {
                    working = trial;
                    cost = trialCost;
                    // The accepted residuals become the base of the next round without being
                    // computed again.
                    std::swap(r0, rTrial);
                    improved = true;
                    if (trialCost < 1e-10) {
                        stop = true;
                    } else {
                        // Less damping after a success speeds up the end of the fit. The floor of
                        // 1e-9 stays above the pivot limit of solveLinear, so a zero column does
                        // not make the system unsolvable.
                        lambda = std::max(lambda / 3, 1e-9);
                        if (++accepted >= maxIterations)
                            stop = true;
                    }
                    continue;
                }
            }
            lambda *= 10;
        }
        if (!improved)
            stop = true;
    }

    result.aim = working;
    // Averages over all residuals, two per mark: a cost of 36 from two marks is sqrt(36 / 4) = 3
    // degrees, which just passes.
    result.rms_deg = std::sqrt(cost / double(m));
    result.ok = result.rms_deg <= 3;
    result.evaluations = evaluations;
    return result;
}

// Interpolates linearly between the nearest and the farthest usable point; points in between have
// no influence. With (4 m, 0.2) and (10 m, 0.8) a distance of 7 m gives 0.2 + 0.6 × 3 / 6 = 0.5.
// Outside that range the focus of the closer end holds, and without a usable point there is no
// result.
std::optional<double> focusAtDistance(const QList<std::pair<double, double>> &points, double distance)
{
    if (std::isnan(distance))
        return std::nullopt;
    // Only the two ends of the sorted list matter, so find them instead of sorting.
    const std::pair<double, double> *nearest = nullptr;
    const std::pair<double, double> *farthest = nullptr;
    for (const auto &point : points) {
        // Stated as what must be true, so that a NaN in either half drops the point.
        if (!(point.first > 0 && point.second >= 0 && point.second <= 1))
            continue;
        // Pairs compare by distance first and by focus on a tie. The pointers refer into the
        // caller's list, which stays unchanged during the call.
        if (!nearest || point < *nearest)
            nearest = &point;
        if (!farthest || *farthest < point)
            farthest = &point;
    }
    if (!nearest)
        return std::nullopt;
    if (nearest == farthest || distance <= nearest->first)
        return nearest->second;
    if (distance >= farthest->first)
        return farthest->second;
    const double span = farthest->first - nearest->first;
    if (span < kTiny)
        return nearest->second;
    const double focus = nearest->second + (farthest->second - nearest->second) * (distance - nearest->first) / span;
    return std::clamp(focus, 0.0, 1.0);
}

// Recomputes pan and tilt from the look's target point, for instance after the rig has changed. It
// returns false with the aim untouched when the point, a valid stage size or the fixture height is
// missing. A point out of reach yields the head's home position and still returns true.
bool repointAim(LookAim *aim, const Fixture &fixture, const Rig &rig)
{
    const StageSize size = stageSizeOf(rig);
    if (!aim || !aim->hasPoint || !stageSizeValid(size) || !fixture.hasHeight)
        return false;
    const FixtureAim head = FixtureAim::of(fixture);
    const double targetHeight = aim->hasZ ? aim->z : kDefaultTargetHeight;
    const PanTilt solved = head.solve(size, aim->x, aim->y, targetHeight);
    aim->pan = solved.pan;
    aim->tilt = solved.tilt;
    aim->hasPan = true;
    aim->hasTilt = true;
    // A focus already stored in the look takes precedence over the calibrated one.
    if (aim->hasFocus || fixture.focusCalibration.isEmpty())
        return true;
    const std::optional<double> focus =
        focusAtDistance(fixture.focusCalibration, head.distanceTo(size, aim->x, aim->y, targetHeight));
    if (focus) {
        aim->focus = *focus;
        aim->hasFocus = true;
    }
    return true;
}

} // namespace km
