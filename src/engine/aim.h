#pragma once
// Where a moving head points: pan and tilt turned into a beam and the spot it lights, the pan
// and tilt that light a stage point, and a head's real mounting fitted to a few marks (stage
// points the technician aimed it at by hand).
//
// Stage frame: x is a fraction of the width from stage left (0) to stage right (1), y a
// fraction of the depth from the front (0) to the back (1), z metres above the floor. Angles
// are degrees. Pan spans 540° and tilt 270°, both centred on 0.5.
//
// Everything here is a pure function of its arguments, safe to call from any thread. Nothing
// fails loudly: every case has a defined result, written beside each function. The geometry
// calls do not allocate; a fit allocates its working buffers once.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <utility>

namespace km {

struct Fixture;
struct LookAim;
struct Rig;

// Metres. Valid when both lie in 1..60 inclusive.
struct StageSize {
    double width_m = 0;
    double depth_m = 0;
};

bool stageSizeValid(const StageSize &size);
StageSize stageSizeOf(const Rig &rig);

// A unit vector in the stage frame (metres on every axis).
struct AimDirection {
    double dx = 0;
    double dy = 0;
    double dz = 0;
};

// Metres from the stage's left front corner.
struct StageHit {
    double x_m = 0;
    double y_m = 0;
};

struct PanTilt {
    double pan = 0.5;
    double tilt = 0.5;
};

// One head's mounting. pan and tilt are where it points now: solve() moves it the least from
// there.
struct FixtureAim {
    double x = 0.5; // stage fractions
    double y = 0;
    double height_m = 0;
    bool hung = false; // upside down, hanging
    double facing_deg = 0; // the whole head turned about the vertical
    bool pan_reverse = false;
    bool tilt_reverse = false;
    double pan_trim_deg = 0;
    double tilt_trim_deg = 0;
    double pan = 0.5; // 0..1
    double tilt = 0.5;

    // Height 0 when the fixture has none; pan and tilt from its home, clamped to 0..1.
    static FixtureAim of(const Fixture &fixture);

    // The fit's parameters by name: "x", "y" (clamped to 0..1), "height_m" (0..30),
    // "facing_deg" (wrapped into (-180, 180]), "pan_trim_deg", "tilt_trim_deg" (free). An
    // unknown name reads 0 and sets nothing; so does a value that is not finite, which would
    // otherwise poison every later solve.
    double parameter(QStringView name) const;
    void setParameter(QStringView name, double value);

    // Pan and tilt as fractions; beyond 0..1 they stop at the end of travel.
    AimDirection beamDirection(double pan, double tilt) const;
    // Where the beam crosses the horizontal plane planeHeight metres up; none when the beam
    // runs parallel to it or away from it.
    std::optional<StageHit> hitPoint(const StageSize &size, double pan, double tilt, double planeHeight) const;
    // The pan and tilt (0..1) that light stage point (x, y) at height z metres, the least move
    // from the current pan; between equal moves the smaller pan. The current pan and tilt when
    // the point is the head itself or out of its travel.
    PanTilt solve(const StageSize &size, double x, double y, double z) const;
    double distanceTo(const StageSize &size, double x, double y, double z) const;
};

// A stage point (fractions, z metres) and where the head pointed when it was marked.
struct CalibrationMark {
    double x = 0;
    double y = 0;
    double z = 0;
    double pan = 0.5;
    double tilt = 0.5;
};

struct CalibrationResult {
    FixtureAim aim;
    QStringList parameters; // the names fitted
    double rms_deg = 0;     // of the final residuals
    bool ok = false;        // rms_deg <= 3
    int evaluations = 0;    // residual passes over the marks the fit made, for measuring it
};

// The names fitted for a number of marks: 1 the two trims; 2 facing, tilt trim and height;
// 3 or more also x and y; none otherwise.
QStringList calibrationParameters(int markCount);

// Two per mark in mark order, degrees: the heading error (scaled by the cosine of the wanted
// elevation) and the elevation error of the marked pan and tilt. Zero for a mark at the head.
QList<double> calibrationResiduals(const FixtureAim &aim, const StageSize &size, const QList<CalibrationMark> &marks);

// A damped least-squares fit of the named parameters (empty: calibrationParameters of the
// number of marks) to the marks, at most maxIterations accepted steps. With no marks or no
// names: the start aim, rms_deg 0, ok false. Otherwise the best aim reached, whatever its
// error: ok says whether it is good enough.
CalibrationResult calibrateFromMarks(const FixtureAim &start, const StageSize &size, const QList<CalibrationMark> &marks,
                                     const QStringList &parameters, int maxIterations);

// A fixture's focus for a throw of distance metres, from its (distance m, focus) pairs: the
// line between the nearest and the farthest usable pair, held flat beyond them. None without
// a usable pair (distance > 0, focus 0..1) or for a distance that is not a number.
std::optional<double> focusAtDistance(const QList<std::pair<double, double>> &points, double distance);

// Whether the rig's stage size is valid and the fixture has a height.
bool isAimable(const Rig &rig, const Fixture &fixture);

// Re-aims a look aim's stage point (1.2 m up when it has no height) for the fixture as it
// hangs, and sets its focus from the throw when it had none and the fixture is calibrated for
// focus. False, changing nothing, without an aim, a stage point, a valid stage size or a
// fixture height.
bool repointAim(LookAim *aim, const Fixture &fixture, const Rig &rig);

} // namespace km
