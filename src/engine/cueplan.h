#pragma once
// One compilation's view of the cues: each entry prepared once (look, times, effects), where
// every fixture stands in each look, what each fixture's profile says about its channels,
// each look rendered onto the rig, and the move memo. Everything is worked out on first use.
// What depends only on the rig, the profiles and the looks is kept for the next call while
// those are unchanged, the move memo while the cues are too, and the buffers are kept, so
// that a tick neither rebuilds nor allocates.

#include "effectcodes.h"
#include "effects.h"
#include "encoder.h"
#include "flattable.h"
#include "show/fixtureprofile.h"
#include "show/look.h"
#include "show/rig.h"
#include "show/showindex.h"

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace km {

struct Cue;

// Where a fixture stands inside a look.
struct CueProgram {
    const LookState *state = nullptr; // the state that reaches the fixture; null: none does
    int index = 0; // the fixture's first place in its state group's effect order, in heads
    int count = 0; // heads in that group
    int heads = 1; // the fixture's own heads
    int red = 0, green = 0, blue = 0; // the state's colour as read
};

struct PreparedCue {
    bool valid = false; // false: the entry's look is not in the look index
    double startMs = 0;
    double durationMs = 0;
    double fadeInMs = 0;
    double fadeOutMs = 0;
    double moveTimeMs = 0;
    const Look *look = nullptr;
    int programs = -1; // the look's program table in the plan
    Effect effect;     // dimmer or colour
    Effect moveEffect; // move
    EffectCodes effectCodes;
    EffectCodes moveCodes;
    std::vector<Rgb> palette; // the colour effect's palette as read
};

// What rendering needs of a profile, worked out once while the plan knows the profile.
struct ProfileChannels {
    // The encoder's last few results for this profile. Fixtures of one model in one look
    // state mostly encode alike; the key holds everything the encoding reads.
    struct Encoding {
        bool used = false;
        const LookState *state = nullptr;
        bool recoloured = false;
        int r = 0, g = 0, b = 0;
        double pan = 0, tilt = 0, speed = 0, level = 0;
        bool hasZoom = false, hasFocus = false;
        double zoom = 0, focus = 0;
        std::vector<int> values;
    };
    static constexpr int kEncodings = 4;

    const FixtureProfile *profile = nullptr;
    std::vector<std::uint8_t> held;    // per channel: merged latest-takes-precedence
    std::vector<std::uint8_t> unfaded; // per channel: not scaled by the cue level
    std::vector<int> headOf;           // per channel: the last head listing it, or -1
    bool hasHeads = false;
    // The position channels as (channel, axis): 0 pan, 1 pan fine, 2 tilt, 3 tilt fine.
    std::vector<std::pair<int, int>> axes;
    bool panSixteenBit = false;
    bool tiltSixteenBit = false;
    // What a colour effect changes: per channel its colour role (ColourRole), and per head
    // the channels it lists that are in range (all channels for a single head).
    std::vector<std::uint8_t> colourRole;
    std::vector<std::vector<int>> headChannels;
    bool hasDimmer = false; // the colour channels then show the full colour
    bool wheel = false;     // the colour wheel follows the colour
    mutable Encoding encodings[kEncodings];
    mutable int nextEncoding = 0;

    void assign(const FixtureProfile &profile);
};

enum ColourRole : std::uint8_t { NoColour, RedRole, GreenRole, BlueRole, CyanRole, MagentaRole, YellowRole, WheelRole };

// A look rendered onto the rig once: every fixture the look reaches and has a usable profile,
// universe by universe, with the values the encoder gives it at the look's aim. A cue that neither
// moves, fades nor runs an effect merges these as they are; the others start from them.
struct LookRender {
    struct Entry {
        int fixture = 0; // rig position
        int offset = 0;  // its first value
        int universe = 0;
        int address = 0;
        const Fixture *light = nullptr;
        const ProfileChannels *channels = nullptr;
        const CueProgram *program = nullptr;
        double pan = 0, tilt = 0; // at the look's aim
        std::optional<double> zoom, focus;
    };
    std::vector<Entry> entries; // by universe, rig order within one
    std::vector<std::uint8_t> values;
};

class CuePlan;

// Where moves stood and which cues they start from, found while compiling: the plan keeps one,
// and each part of a compile split over threads keeps its own, so that no two threads write
// one. It forgets what it holds when the plan's cues change.
class MoveMemo {
public:
    // The move memo: (fixture by rig position, cue, time) -> (pan, tilt).
    bool findMove(int fixture, int cue, double t, double *pan, double *tilt) const;
    void storeMove(int fixture, int cue, double t, double pan, double tilt);

private:
    friend class CuePlan;
    // A fixture (by rig position) in a cue at a time; 0 and -0 are one time.
    struct MoveKey {
        int fixture = 0;
        int cue = 0;
        double t = 0;
        friend bool operator==(const MoveKey &, const MoveKey &) = default;
    };
    struct MoveKeyHash {
        std::size_t operator()(const MoveKey &key) const;
    };
    struct Move {
        double pan = 0;
        double tilt = 0;
    };
    struct Walk {
        bool started = false;
        int nextRank = -1;    // the next place in the plan's start order to look at
        std::vector<int> lit; // the cues found lit so far, latest first
    };
    std::uint64_t m_generation = 0; // the plan's move generation this memo holds
    FlatTable<MoveKey, Move, MoveKeyHash> m_moves;
    std::vector<Walk> m_walks; // per cue; never shrunk, so the lists keep their room
};

class CuePlan {
public:
    void prepare(const QList<Cue> &entries, const LookIndex &looks, const Rig &rig, const ProfileIndex &profiles,
                 const QString &curve);

    const std::vector<PreparedCue> &cues() const { return m_cues; }
    const Rig &rig() const { return *m_rig; }
    const QString &curve() const { return *m_curve; }

    // The program of the fixture (by rig position) in the cue's look, or null when no state
    // of the look reaches it.
    const CueProgram *programOf(int cue, int fixture);
    // What the cue's look gives the fixture, as km::lookPanTiltOf and km::lookBeamOf give it,
    // with the look's aim found once per look.
    std::pair<double, double> lookPanTiltOf(int cue, int fixture);
    std::pair<std::optional<double>, std::optional<double>> lookBeamOf(int cue, int fixture);
    // The cue's look rendered onto the rig, worked out on first use and kept while the rig,
    // the profiles and the looks are unchanged. The cue must be valid.
    const LookRender &lookRender(int cue);
    // The fixture's profile; null when it is missing or has no channels. The entry stays where
    // it is until the next prepare.
    const ProfileChannels *channelsOf(int fixture);
    // The cue a move of this cue starts from for the fixture: of the valid cues that started
    // before it, lit at the moment it started and reaching the fixture, the one that started
    // last (on equal starts, the later entry); -1 when there is none. The memo keeps the walk.
    int previousCue(MoveMemo &memo, int cue, int fixture);
    // The plan's own memo, for a compile on one thread.
    MoveMemo &moveMemo() { return m_memo; }
    // Empties the memo when what it holds is of other cues than the plan's now; moveProgramAt
    // calls it before using the memo.
    void syncMemo(MoveMemo &memo) const;

    // A fixture of the rig the plan was prepared for, by rig position; stays valid while
    // the plan holds the rig, even when the caller's rig changes.
    const Fixture &fixture(int f) const { return m_knownFixtures.at(f); }

    // Readies compiling the listed cues (valid ones) on several threads: into tables, the
    // look tables still to make (makeTable) for their renders and, when moves is set, for
    // every valid cue's programs and aims; everything those meet for the first time is met
    // here. Once the tables are made, compiling the cues only reads the plan (and writes the
    // memos it is given), so parts of one compile may run on several threads at once.
    void readyForThreads(const std::vector<int> &cues, bool moves, std::vector<int> &tables);
    // Makes one of the tables readyForThreads listed. Different ones may be made on
    // different threads at once; nothing else may use the plan meanwhile.
    void makeTable(int table);

    // The programs of a look on this plan's rig, by fixture position; fixtures that share a
    // fixture id share a program, as one table keyed by the id would give them. aims, when
    // not null, gets each fixture's aim in the look, or null.
    void buildPrograms(const Look &look, std::vector<CueProgram> &byFixture,
                       std::vector<const LookAim *> *aims = nullptr);

private:
    struct LookPrograms {
        const Look *look = nullptr;
        bool built = false;
        std::vector<CueProgram> byFixture;
        std::vector<const LookAim *> aims;
        std::vector<std::pair<double, double>> panTilt; // per fixture, once a move asks; else empty
        bool rendered = false;
        LookRender render;
        // Listed by readyForThreads, and what makeTable is to make.
        bool queued = false;
        bool wantRender = false;
        bool wantPanTilt = false;
    };
    struct FixtureInfo {
        int channels = -2; // index into m_profiles; -1: none usable; -2: not yet looked up
        int heads = 0;     // 0: not yet counted
        int sameIdNext = -1; // ring of the fixtures sharing the id (itself when alone); -1: not linked
    };
    // Views into the rig's texts, which m_knownFixtures keeps alive while the tables hold.
    struct TextHash {
        std::size_t operator()(QStringView text) const { return qHash(text); }
    };
    static constexpr int kNoFixture = -1;

    int lookTable(const Look *look);
    LookPrograms &builtTable(int cue);
    void indexGroups();
    // The fixtures whose groups hold the name, as stage keys in stage order.
    std::span<const std::uint64_t> fixturesInGroup(const QString &group);
    int fixtureWithId(const QString &id) const;
    const FixtureProfile *profileOf(int fixture);
    int headsOf(int fixture);
    void linkSameIds();
    void rank();
    // Marks the look table rendered and meets every profile its render needs.
    void readyToRender(int table);
    void makeRender(int table);
    // Lists the rig's fixtures by universe, rig order within one (once per rig).
    void orderByUniverse();
    void fillPanTilt(LookPrograms &table) const;

    bool m_known = false;
    QList<Fixture> m_knownFixtures;
    ProfileIndex m_knownProfiles;
    LookIndex m_knownLooks;
    int m_lastLook = -1;
    const Rig *m_rig = nullptr;
    const ProfileIndex *m_profileIndex = nullptr;
    const QString *m_curve = nullptr;
    bool m_equalPower = false; // the curve, read
    std::vector<PreparedCue> m_cues;
    std::vector<PreparedCue> m_lastCues; // the cues of the call before, while the memo holds
    QList<Cue> m_knownEntries; // the entries m_cues was prepared from, while they are unchanged
    bool m_lastKnown = false;
    QString m_lastCurve;
    std::vector<LookPrograms> m_looks; // only the first m_lookCount are in use
    int m_lookCount = 0;
    std::vector<FixtureInfo> m_fixtures;
    bool m_idsLinked = false;
    bool m_universeOrdered = false;
    std::vector<int> m_byUniverse; // the rig's positions by universe, rig order within one
    // Only the first m_profileCount are in use. A deque, so that a profile met for the first
    // time in the middle of a compile (finding where a move starts builds another look's
    // programs) leaves the entries the compile already holds where they are.
    std::deque<ProfileChannels> m_profiles;
    int m_profileCount = 0;
    std::vector<int> m_byStart; // valid cues by (start, position); built on first use
    std::vector<int> m_rank;    // per cue: its place in m_byStart, or -1
    bool m_ranked = false;
    // Counts the changes of the cues that memos must forget; a memo holding an older count
    // is stale.
    std::uint64_t m_moveGeneration = 1;
    MoveMemo m_memo;
    bool m_groupsIndexed = false;
    FlatTable<QStringView, int, TextHash> m_groupTable; // group name -> its index
    // Each group's fixtures as stage keys (x cell, y cell, rig position), in stage order: group
    // g holds m_groupOrder[m_groupStart[g]] up to m_groupStart[g + 1].
    std::vector<std::uint64_t> m_groupOrder;
    std::vector<std::size_t> m_groupStart;
    FlatTable<QStringView, int, TextHash> m_idTable; // fixture id -> the first fixture with it
};

} // namespace km
