#pragma once
// One fixture in one live cue: where it points (look aim, move effect, move time) and the
// values of its channels (look state, dimmer or colour effect head by head, cue level, raw
// program).

#include "effects.h"
#include "encoder.h"

#include <cstdint>

#include <QString>
#include <QStringList>
#include <QVarLengthArray>

#include <optional>
#include <utility>
#include <vector>

namespace km {

class CuePlan;
class MoveMemo;
struct CueProgram;
struct Effect;
struct EffectCodes;
struct Fixture;
struct FixtureProfile;
struct LookState;
struct ProfileChannels;

// Pan and tilt (0..1) of the fixture (by rig position) in the plan's cue at t: the look's
// aim or the fixture's home, moved by the cue's move effect, and while the cue's move time
// runs, on its way there from where the previous live cue had it when this cue started.
std::pair<double, double> moveProgramAt(CuePlan &plan, int cue, int fixture, double t);
// The same with the memo given (one per thread); the plan must be ready for threads.
std::pair<double, double> moveProgramAt(CuePlan &plan, MoveMemo &memo, int cue, int fixture, double t);

// Renders fixtures one after another; keeps its buffers so that rendering does not allocate.
class FixtureRenderer {
public:
    FixtureRenderer();

    // Before the fixtures of one cue at one moment: what recolour kept of the cue before is
    // forgotten.
    void startCue();

    // The fixture's value (0..255) for every channel index of its profile, into out.
    void render(const Fixture &fixture, const ProfileChannels &channels, const LookState &state,
                const Effect &effect, const CueProgram &program, double tIntoCueMs, double cueDurationMs,
                double level, double pan, double tilt, std::optional<double> zoom, std::optional<double> focus,
                FixtureValues &out);

    // The rest of a render for a fixture whose values out already holds at the look's aim
    // (a look render): moved to pan and tilt when move is set, then the dimmer effect (if
    // the effect is one), the cue level and the raw program, exactly as render gives them.
    void finish(const Fixture &fixture, const ProfileChannels &channels, const LookState &state,
                const Effect &effect, const EffectCodes &codes, const CueProgram &program, double tIntoCueMs,
                double cueDurationMs, double level, bool move, double pan, double tilt, FixtureValues &out);
    // The same for a colour effect (palette read already), exactly as render gives it.
    void recolour(const Fixture &fixture, const ProfileChannels &channels, const LookState &state,
                  const Effect &effect, const EffectCodes &codes, const Rgb *palette, int paletteSize,
                  const CueProgram &program, double tIntoCueMs, double level, bool move, double pan, double tilt,
                  FixtureValues &out);

private:
    // Head h's name: the fixture id, then "#h" from the second head on.
    QStringView headName(const QString &id, int h);
    // Into m_headLevels: the dimmer effect's level for each head.
    void dimmerLevels(const QString &id, const Effect &effect, const EffectCodes &codes, const CueProgram &program,
                      double tIntoCueMs, double cueDurationMs);
    // The position channels encoded at pan and tilt, the raw program over them.
    void moveTo(const ProfileChannels &channels, const LookState &state, double pan, double tilt, FixtureValues &out);
    // A colour effect's colour e over the colour channels listed in head, mixed with the
    // look's colour by the effect's amplitude; scale as the encoder scales colour channels.
    void paint(const ProfileChannels &channels, const CueProgram &program, const Effect &effect, Rgb e, double scale,
               const std::vector<int> &head, FixtureValues &out);
    // The cue level over the unfaded channels with every head at 1, then the raw program.
    void fade(const ProfileChannels &channels, const LookState &state, double level, FixtureValues &out);
    // The cue level and head levels over the unfaded channels, then the raw program.
    void scale(const ProfileChannels &channels, const LookState &state, double level, int heads, FixtureValues &out);

    // Puts "#RRGGBB" of the colour in the state; swapping m_colourText back restores it.
    void setColour(int r, int g, int b);
    // The encoding of m_state (in the colour when recoloured), reused when the profile
    // encoded the same thing just before.
    void encode(const ProfileChannels &channels, bool recoloured, int r, int g, int b, FixtureValues &out);

    FixtureState m_state;
    const LookState *m_source = nullptr; // what m_state.look was copied from
    FixtureValues m_recoloured;
    std::vector<double> m_headLevels;
    QStringList m_paletteOf;   // the palette m_palette was read from
    std::vector<Rgb> m_palette;
    QString m_colourText; // never shared, so that writing into it does not allocate
    QVarLengthArray<char16_t, 64> m_name;
    // recolour's effect colours by effectColourKey, for the cue since the last startCue.
    static constexpr int kKeyedColours = 64;
    std::uint32_t m_cueStamp = 1;
    std::uint32_t m_keyStamp[kKeyedColours] = {};
    bool m_keyGiven[kKeyedColours] = {};
    Rgb m_keyColour[kKeyedColours];
    double m_fadeLevel = -1; // the level m_fade was made for; -1: none yet
    int m_fade[256] = {};    // dmx8(v * m_fadeLevel) for every value v
};

// The same for a single call.
FixtureValues renderFixture(const Fixture &fixture, const FixtureProfile &profile, const LookState &state,
                            const Effect &effect, const CueProgram &program, double tIntoCueMs,
                            double cueDurationMs, double level, double pan, double tilt,
                            std::optional<double> zoom, std::optional<double> focus);

} // namespace km
