#pragma once
// Looks (stage pictures: colours and levels per group, aims per moving head) and the effect
// requests that light cues add over them.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace km {

class JsonValue;

struct ProgramEntry {
    int offset = 0; // channel offset within the fixture, 0 or more
    int value = 0;  // 0..255
};

struct LookState {
    QString color = QStringLiteral("#000000"); // as read
    double white = 0;
    double amber = 0;
    double intensity = 1;
    double temperature = 0.5;
    QList<ProgramEntry> program; // ascending offset, one entry per offset
};

// A state keyed by a group id: it applies to every fixture whose groups hold that text.
struct LookStateEntry {
    QString groupId;
    LookState state;
};

struct LookAim {
    double pan = 0.5;  // 0..1
    double tilt = 0.35; // 0..1
    bool hasPan = false;
    bool hasTilt = false;
    double x = 0; // 0..1 of the stage width
    double y = 0; // 0..1 of the stage depth
    double z = 0; // metres, 0..30
    bool hasPoint = false;
    bool hasZ = false;
    double zoom = 0;  // 0..1
    double focus = 0; // 0..1
    bool hasZoom = false;
    bool hasFocus = false;
};

struct Look {
    QString lookId;
    QString name;
    QList<LookStateEntry> states; // document order
    QHash<QString, LookAim> aims; // by fixture id
};

struct EffectSpec {
    bool present = false; // only a request with a preset counts
    QString preset;
    double periodMs = 0;
    QStringList palette;
    double amplitude = 1;
    double spread = 0.5;
    QString direction = QStringLiteral("forward");
    QString paletteSpan;
    double smooth = 0;
    bool mirror = false;
};

// Total parsers: a missing or mistyped member keeps its default.
Look parseLook(const JsonValue &value);
LookState parseLookState(const JsonValue &value);
EffectSpec parseEffectSpec(const JsonValue &value);

} // namespace km
