#pragma once
// A festival stage for the tick benchmarks: fixtures spread evenly over 64 universes (35 %
// RGBW pars, 15 % single dimmers, 30 % 16-bit moving heads, 20 % four-cell LED bars; 7.75
// slots a fixture on average) and a dozen or so overlapping cues the way a band runs them.
// Live cue c plays, by c mod 4:
//   0: a base look over the whole rig, full and still;
//   1: a chase on the pars and dimmers, fading in;
//   2: the movers on a circle, still travelling in from the cue before;
//   3: a colour bump: a colour chase on the bars, fading out.
// Two more mixes light the whole rig with every cue. StageMix::WholeRig, by c mod 4: still,
// fading in, moving (a circle, still travelling in), a dimmer effect; StageMix::Colour: every
// cue runs a colour effect (the five colour presets in turn), every other one fading. Past
// 4,000 fixtures the stage grows universes so that patches stay apart.

#include "show/fixtureprofile.h"
#include "show/look.h"
#include "show/rig.h"
#include "show/show.h"
#include "show/showindex.h"
#include "show/song.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace km::bench {

inline constexpr int kStageUniverses = 64;

enum class StageMix { Festival, WholeRig, Colour };

// 64 universes up to 4,000 fixtures, then one for every 62 (7.75 slots a fixture on average).
inline int stageUniverses(int fixtures) { return fixtures <= 4000 ? kStageUniverses : (fixtures + 61) / 62; }

struct StageScene {
    Rig rig;
    QList<FixtureProfile> profiles;
    QList<Look> looks; // looks[0] is the base look of cue 0
    QList<Cue> cues;   // all live at tMs
    double tMs = 0;
};

inline FixtureProfile stageProfile(const QString &id, const QStringList &channels)
{
    FixtureProfile p;
    p.profileId = id;
    p.channels = channels;
    return p;
}

inline StageScene stageScene(int fixtures, int liveCues, StageMix mix = StageMix::Festival)
{
    const int universes = stageUniverses(fixtures);
    StageScene scene;
    scene.profiles.append(stageProfile("par", {"dim", "red", "green", "blue", "white", "strobe"}));
    scene.profiles.last().openValues.insert(5, 10);
    scene.profiles.append(stageProfile("dimmer", {"dim"}));
    scene.profiles.append(stageProfile("mover", {"pan", "pan_fine", "tilt", "tilt_fine", "dim", "red", "green", "blue",
                                                 "zoom", "speed"}));
    FixtureProfile bar = stageProfile("bar", {"dim"});
    for (int h = 0; h < 4; ++h) {
        bar.channels << "red" << "green" << "blue";
        bar.heads.append({1 + 3 * h, 2 + 3 * h, 3 + 3 * h});
    }
    scene.profiles.append(bar);

    // Twenty fixtures in a pattern of 7 pars, 3 dimmers, 6 movers and 4 bars.
    static const char *const pattern = "ppppppp" "ddd" "mmmmmm" "bbbb";
    QList<int> nextAddress(universes, 1);
    for (int i = 0; i < fixtures; ++i) {
        Fixture f;
        const char kind = pattern[i % 20];
        const int width = kind == 'p' ? 6 : kind == 'd' ? 1 : kind == 'm' ? 10 : 13;
        f.fixtureId = QStringLiteral("fx-%1").arg(i);
        f.profileId = kind == 'p' ? "par" : kind == 'd' ? "dimmer" : kind == 'm' ? "mover" : "bar";
        f.universe = 1 + i % universes;
        int &address = nextAddress[f.universe - 1];
        if (address + width - 1 > 512)
            address = 1; // only past 4,200 fixtures
        f.address = address;
        address += width;
        f.x = (i % 37) / 37.0;
        f.y = (i % 11) / 11.0;
        f.groups = {kind == 'p' ? "pars" : kind == 'd' ? "dimmers" : kind == 'm' ? "movers" : "bars",
                    i % 2 ? "stage-left" : "stage-right"};
        scene.rig.fixtures.append(f);
    }

    static const char *const colours[] = {"#ff8000", "#2040ff", "#ffffff", "#ff0040", "#40ff80"};
    // Every cue stays live, at a level that changes, for a minute from tMs.
    scene.tMs = 1000.0 * liveCues + 500;
    for (int c = 0; c < liveCues; ++c) {
        Look look;
        look.lookId = QStringLiteral("look-%1").arg(c);
        const int role = c % 4;
        QStringList groups;
        if (mix != StageMix::Festival || role == 0)
            groups = {"pars", "dimmers", "movers", "bars"};
        else if (role == 1)
            groups = {"pars", "dimmers"};
        else if (role == 2)
            groups = {"movers"};
        else
            groups = {"bars"};
        for (const QString &group : groups) {
            LookState state;
            state.color = colours[(c + int(group.size())) % 5];
            state.intensity = 0.6 + 0.1 * (c % 4);
            state.white = 0.2;
            look.states.append({group, state});
        }
        if (role == 0 || role == 2 || mix != StageMix::Festival) {
            for (const Fixture &f : scene.rig.fixtures) {
                if (f.profileId != u"mover")
                    continue;
                LookAim aim;
                aim.pan = 0.3 + 0.05 * (c % 5);
                aim.tilt = 0.6;
                aim.zoom = 0.5;
                aim.hasPan = aim.hasTilt = aim.hasZoom = true;
                look.aims.insert(f.fixtureId, aim);
            }
        }
        scene.looks.append(look);

        Cue cue;
        cue.lookId = look.lookId;
        cue.timeMs = 1000.0 * c;
        cue.durationMs = 1e7;
        EffectSpec effect;
        effect.present = role != 0;
        effect.periodMs = 800;
        if (role == 1) {
            effect.preset = "chase";
            cue.timeMs = scene.tMs - 10000; // a quarter into its fade-in at tMs
            cue.fadeInMs = 40000;
        } else if (role == 2) {
            effect.preset = "circle";
            cue.moveTimeMs = 1e6;
        } else if (role == 3) {
            effect.preset = "color_chase";
            effect.palette = {"#ff0000", "#00ff00", "#0000ff"};
            cue.durationMs = scene.tMs - cue.timeMs + 60000;
            cue.fadeOutMs = 70000; // fading out from before tMs
        }
        if (mix == StageMix::WholeRig) {
            cue = Cue{};
            cue.lookId = look.lookId;
            cue.timeMs = 1000.0 * c;
            cue.durationMs = 1e7;
            effect = EffectSpec{};
            effect.periodMs = 800;
            if (role == 1) {
                cue.timeMs = scene.tMs - 10000;
                cue.fadeInMs = 40000;
            } else if (role == 2) {
                effect.present = true;
                effect.preset = "circle";
                cue.moveTimeMs = 1e6;
            } else if (role == 3) {
                effect.present = true;
                effect.preset = c % 8 == 3 ? "chase" : "pulse";
            }
        } else if (mix == StageMix::Colour) {
            static const char *const presets[] = {"color_chase", "rainbow", "color_cycle", "two_color_flip",
                                                  "fire_flicker"};
            cue = Cue{};
            cue.lookId = look.lookId;
            cue.timeMs = 1000.0 * c;
            cue.durationMs = 1e7;
            if (c % 2) {
                cue.timeMs = scene.tMs - 10000;
                cue.fadeInMs = 40000;
            }
            effect = EffectSpec{};
            effect.present = true;
            effect.periodMs = 800 + 100 * (c % 5);
            effect.preset = presets[c % 5];
            effect.palette = {"#ff0000", "#00ff00", "#0000ff"};
            effect.smooth = c % 3 == 0 ? 0.3 : 0;
        }
        cue.effect = effect;
        scene.cues.append(cue);
    }
    return scene;
}

// The same stage as a show of one timeline song, for the player.
inline Show stageShow(int fixtures, int liveCues, StageMix mix = StageMix::Festival)
{
    const StageScene scene = stageScene(fixtures, liveCues, mix);
    Show show;
    show.mainRig = scene.rig;
    show.profiles = scene.profiles;
    show.looks = scene.looks;
    Song song;
    song.songId = QStringLiteral("stage");
    song.triggerMode = QStringLiteral("timeline");
    song.cues = scene.cues;
    show.songs.append(song);
    return show;
}

} // namespace km::bench
