#pragma once
// A rig: the lights a show plays on, their groups and the stage size.

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace km {

class JsonValue;

// The patch values that can address a DMX frame. A fixture keeps its "universe" and
// "address" exactly as read (the show check warns about the others), so whoever turns them
// into frame positions tests them with these first, and tests address + channel index in
// 64 bits or against kDmxChannels - index, never by adding in int.
inline constexpr int kDmxChannels = 512;
inline constexpr int kFirstUniverse = 1;
// The one universe range of the system: the rig, the frames and the Art-Net output and plugin.
inline constexpr int kLastUniverse = 32768; // the 15-bit Art-Net port address, counted from 1
inline constexpr bool isDmxUniverse(int universe) { return universe >= kFirstUniverse && universe <= kLastUniverse; }
inline constexpr bool isDmxAddress(int address) { return address >= 1 && address <= kDmxChannels; }

struct FixtureGroup {
    QString groupId;
    QString name;
    bool autoGroup = false; // "auto"
};

struct Fixture {
    QString fixtureId;
    QString profileId;
    QString label;
    // As read, counted from 1 and not range-checked: only universes for which
    // isDmxUniverse() holds and addresses for which isDmxAddress() holds name a frame slot.
    int universe = 1;
    int address = 1;
    double x = 0.5; // fraction of the stage width, not clamped
    double y = 0;   // fraction of the stage depth, not clamped
    QString zone = QStringLiteral("front");
    QStringList groups;
    double panHome = 0.5;
    double tiltHome = 0.35;
    double panTiltSpeed = 0;
    double levelTrim = 1;
    double height = 0; // metres, 0..30 when hasHeight
    bool hasHeight = false;
    bool hung = false;
    double facing = 0; // degrees
    bool panReverse = false;
    bool tiltReverse = false;
    double panTrim = 0;  // degrees
    double tiltTrim = 0; // degrees
    // (distance in metres > 0, focus 0..1), at most two, ascending by distance then focus.
    QList<std::pair<double, double>> focusCalibration;
};

struct Rig {
    QString rigId;
    QString name;
    QList<Fixture> fixtures;
    QList<FixtureGroup> groups;
    // Both within 1..60 metres, or both 0 (not given).
    double stageWidth = 0;
    double stageDepth = 0;
};

// Total: a value that is not an Object gives the empty rig / the default fixture or group.
Rig parseRig(const JsonValue &value);
Fixture parseFixture(const JsonValue &value);
FixtureGroup parseFixtureGroup(const JsonValue &value);

// The fixture's stage place as whole percentages (x, y): 0 at or below 0, 100 at or above 1,
// 50 for NaN, else rounded half to even.
std::pair<int, int> fixtureStagePercent(const Fixture &fixture);

} // namespace km
