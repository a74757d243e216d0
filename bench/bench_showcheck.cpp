// The show check on a large show: the screens run it for every show in their list, so it must
// stay within milliseconds. Only km::checkShow is timed; the show is generated and parsed once.

#include "show/json.h"
#include "show/show.h"
#include "show/showcheck.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

// These sizes are shared by the bundle, the media folder and the manifest. References are made
// with a remainder, such as i % kPages, so changing a count keeps them pointing at something that
// exists.
constexpr int kFixtures = 2000;
constexpr int kProfiles = 20;
constexpr int kLooks = 100;
constexpr int kSongs = 200;
constexpr int kCuesPerSong = 100; // 20,000 cues
constexpr int kVideoCuesPerSong = 3;
constexpr int kAppCuesPerSong = 6;
constexpr int kClips = 10;
constexpr int kPages = 20;

QByteArray number(int value) { return QByteArray::number(value); }

QByteArray generateBundle()
{
    QByteArray out;
    // Space for 8 MiB at the start, so the many small appends below do not regrow the array while
    // the text fits.
    out.reserve(8 << 20);
    out += R"({"format_version": 1, "trigger_map": {"trigger_channel": 1}, "rig": {"fixtures": [)";
    for (int i = 0; i < kFixtures; ++i) {
        // The comma goes before every item except the first, since JSON allows none after the
        // last. The other loops do the same.
        out += i ? "," : "";
        // A hundred fixtures go in each universe, five addresses apart, to match the five channels
        // of every profile. Fixture 1999 lands in universe 20 at address 496 and ends at 500,
        // inside the 512 limit and clear of its neighbours. A longer channel list needs a wider
        // step.
        out += R"({"fixture_id": "fx)" + number(i) + R"(", "profile_id": "profile)" + number(i % kProfiles)
            + R"(", "universe": )" + number(1 + i / 100) + R"(, "address": )" + number(1 + (i % 100) * 5)
            + R"(, "groups": ["all", "g)" + number(i % 10) + R"("]})";
    }
    out += R"(]}, "profiles": [)";
    for (int i = 0; i < kProfiles; ++i) {
        out += i ? "," : "";
        out += R"({"profile_id": "profile)" + number(i) + R"(", "channels": ["dim", "red", "green", "blue", "white"]})";
    }
    out += R"(], "looks": [)";
    for (int i = 0; i < kLooks; ++i) {
        out += i ? "," : "";
        // Every look sets the group "all", which every fixture above is in.
        out += R"({"look_id": "look)" + number(i) + R"(", "states": {"all": {"color": "#ff8000", "intensity": 1}}})";
    }
    out += R"(], "stage_app": {"id": "quiz", "api_version": 1, "folder": "assets/app", "control_map": {"control_channel": 2, "entries": [)";
    for (int i = 0; i < 64; ++i) {
        out += i ? "," : "";
        // Notes 0 to 63 each appear once, while the pages repeat: note 45 asks for page5.
        out += R"({"kind": "note", "number": )" + number(i) + R"(, "action": "page", "args": {"page": "page)"
            + number(i % kPages) + R"("}})";
    }
    out += R"(]}}, "songs": [)";
    for (int s = 0; s < kSongs; ++s) {
        out += s ? "," : "";
        // Numbers run from 0 to 127 and then repeat: song 128 gets 0 again, as song 0 has, and
        // song 199 gets 71.
        out += R"({"song_id": "song)" + number(s) + R"(", "title": "Song )" + number(s) + R"(", "song_select": )"
            + number(s % 128) + R"(, "trigger_mode": "timeline", "duration_ms": 240000, "cues": [)";
        for (int c = 0; c < kCuesPerSong; ++c) {
            out += c ? "," : "";
            // A song's 100 cues use each of the 100 looks once, starting at a different look for
            // neighbouring songs. The last cue is at 198,000 ms, inside the 240,000 ms song, and a
            // 500 ms fade ends well before the next cue at 2,000 ms.
            out += R"({"time_ms": )" + number(c * 2000) + R"(, "look_id": "look)" + number((s + c) % kLooks)
                + R"(", "fade_in_ms": 500})";
        }
        out += R"(], "video_cues": [)";
        for (int v = 0; v < kVideoCuesPerSong; ++v) {
            out += v ? "," : "";
            // Clips start at 0, 60,000 and 120,000 ms and last 30,000, so they never overlap
            // within a song.
            out += R"({"time_ms": )" + number(v * 60000) + R"(, "file": "assets/clip)" + number((s + v) % kClips)
                + R"(.mp4", "duration_ms": 30000, "fit": "fill", "key_colour": "#00ff00"})";
        }
        out += R"(], "song_video": {"file": "assets/clip)" + number(s % kClips) + R"(.mp4", "start_ms": 0, "end_ms": 60000}, )";
        out += R"("app_cues": [)";
        for (int a = 0; a < kAppCuesPerSong; ++a) {
            out += a ? "," : "";
            out += R"({"time_ms": )" + number(a * 30000) + R"(, "page": "page)" + number(a % kPages)
                + R"(", "args": {"round": )" + number(a) + "}}";
        }
        out += R"(], "after": {"page": "page0"}})";
    }
    out += R"(], "splash": {"file": "assets/splash.png"}, "screen": {"aspect": "16:9"}, "variants": {)";
    for (int b = 0; b < 10; ++b) {
        out += b ? "," : "";
        // Each band swaps clip0 for a clip that makeShowFolder() also writes. For band0 that is
        // clip0 itself.
        out += R"("band)" + number(b) + R"(": {"assets/clip0.mp4": "assets/clip)" + number(b % kClips) + R"(.mp4"})";
    }
    out += "}}";
    return out;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as a failure too. The program stops because a missing or cut file would
    // change what the check finds, and so what is being timed.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// The media and the stage app the show names, so that every disk test finds its file.
void makeShowFolder(const QString &folder)
{
    const QDir root(folder);
    // Makes assets as well as assets/app, so the files below can be written straight away.
    root.mkpath(QStringLiteral("assets/app"));
    for (int i = 0; i < kClips; ++i)
        writeFile(root.filePath(QStringLiteral("assets/clip%1.mp4").arg(i)), "clip");
    writeFile(root.filePath(QStringLiteral("assets/splash.png")), "picture");
    writeFile(root.filePath(QStringLiteral("assets/app/index.html")), "<title>quiz</title>");
    // The page names must match those in the bundle, page0 to page19, and both take their number
    // from kPages.
    QByteArray manifest = R"({"pages": [)";
    for (int i = 0; i < kPages; ++i)
        manifest += QByteArray(i ? "," : "") + R"({"name": "page)" + number(i) + R"("})";
    manifest += R"(], "controls": [], "rounds": []})";
    writeFile(root.filePath(QStringLiteral("assets/app/manifest.json")), manifest);
}

km::Show parsedShow()
{
    QString error;
    const km::JsonValue root = km::parseJson(generateBundle(), &error);
    // Stops the whole run on a bundle that does not parse, so that the check is not timed on an
    // empty show.
    if (!root.isObject()) {
        std::fprintf(stderr, "generated bundle does not parse: %s\n", qPrintable(error));
        std::exit(1);
    }
    return km::parseShow(root);
}

void runCheck(benchmark::State &state, const km::Show &show, const QString &folder)
{
    // 200 songs cannot all have their own song_select number: songs 128 on are reported.
    const qsizetype warnings = km::checkShow(show, folder).size();
    for (auto _ : state)
        benchmark::DoNotOptimize(km::checkShow(show, folder));
    // Shown beside the time so that a change in what the check finds is not mistaken for a change
    // in its speed. The count comes from a separate call ahead of the loop.
    state.counters["warnings"] = double(warnings);
}

void BM_CheckShowWithFolder(benchmark::State &state)
{
    // Static because the library may call this function several times while it settles on an
    // iteration count; the show is then generated and parsed on the first call only. The folder is
    // made anew on each call, before timing starts.
    static const km::Show show = parsedShow();
    QTemporaryDir folder;
    makeShowFolder(folder.path());
    runCheck(state, show, folder.path());
}
BENCHMARK(BM_CheckShowWithFolder)->Unit(benchmark::kMillisecond);

void BM_CheckShowModelOnly(benchmark::State &state)
{
    static const km::Show show = parsedShow();
    // The same generated show with no folder given, so the gap between the two results is the cost
    // that comes with the folder.
    runCheck(state, show, QString());
}
BENCHMARK(BM_CheckShowModelOnly)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
