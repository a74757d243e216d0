/*
 * Writes the whole show as compact JSON text into one byte array, by string appending rather than
 * through a JSON library. largeShowBundle opens and closes the outer structure and puts the commas
 * between entries, while each helper appends one complete object. Ids are built from running
 * numbers, and references wrap with a modulo so that they land on an entry that exists. Nothing is
 * random, so a given scale gives the same bytes on every run.
 */
#pragma once
// A generated show for the benchmarks: at scale 1, 2,000 fixtures on 50 universes, 200 songs
// of 100 cues (20,000 in all), 6 profiles and 12 looks, with effects, video and app cues.

#include <QByteArray>

namespace km::bench {


// Packs 40 fixtures into a universe, 12 addresses apart to match the 12 channels of appendProfile.
// Fixture 41 gets universe 2, address 13; the last of a universe starts at 469 and ends at 480,
// within the 512 slots of DMX. A longer profile would make neighbours overlap.
inline void appendFixture(QByteArray &out, int n, int profiles)
{
    out += "{\"fixture_id\":\"fx-" + QByteArray::number(n) + "\",\"profile_id\":\"profile-"
        + QByteArray::number(n % profiles) + "\",\"label\":\"Light " + QByteArray::number(n)
        + "\",\"universe\":" + QByteArray::number(1 + n / 40) + ",\"address\":" + QByteArray::number(1 + (n % 40) * 12)
        + ",\"x\":" + QByteArray::number((n % 37) / 37.0) + ",\"y\":" + QByteArray::number((n % 11) / 11.0)
        + ",\"zone\":\"front\",\"groups\":[\"all\",\"g" + QByteArray::number(n % 8)
        + "\"],\"pan_home\":0.5,\"tilt_home\":0.35,\"height_m\":6,\"hung\":true,\"facing_deg\":180,"
          "\"focus_calibration\":[[3,0.2],[9,0.7]]}";
}

// The keys in capabilities and open_values and the entries of inverted are positions in the
// channels list: 9 is color_wheel, 11 strobe and 10 zoom. Reordering the channels means
// renumbering them.
inline void appendProfile(QByteArray &out, int n)
{
    out += "{\"profile_id\":\"profile-" + QByteArray::number(n) + "\",\"name\":\"Model " + QByteArray::number(n)
        + "\",\"manufacturer\":\"Acme\",\"channels\":[\"dim\",\"red\",\"green\",\"blue\",\"white\",\"pan\",\"pan_fine\","
          "\"tilt\",\"tilt_fine\",\"color_wheel\",\"zoom\",\"strobe\"],"
          "\"capabilities\":{\"9\":[{\"min\":0,\"max\":9,\"label\":\"open\",\"color\":\"#ffffff\"},"
          "{\"min\":10,\"max\":19,\"label\":\"red\",\"color\":\"#ff0000\"},"
          "{\"min\":20,\"max\":29,\"label\":\"blue\",\"color\":\"#0000ff\"}]},"
          "\"open_values\":{\"11\":255},\"pan_range_deg\":540,\"tilt_range_deg\":270,\"inverted\":[10]}";
}

inline void appendLook(QByteArray &out, int n, int fixtures)
{
    out += "{\"look_id\":\"look-" + QByteArray::number(n) + "\",\"name\":\"Look " + QByteArray::number(n)
        + "\",\"states\":{";
    // The eight groups are the g0 to g7 that appendFixture hands out by n % 8.
    for (int g = 0; g < 8; ++g) {
        if (g)
            out += ',';
        out += "\"g" + QByteArray::number(g) + "\":{\"color\":\"#ff8000\",\"intensity\":0.8,\"white\":0.1,"
            "\"program\":[{\"offset\":11,\"value\":" + QByteArray::number((n * 8 + g) % 256) + "}]}";
    }
    out += "},\"aims\":{";
    for (int a = 0; a < 20; ++a) {
        if (a)
            out += ',';
        // Looks aim at consecutive runs of 20 fixtures: look 1 takes fx-20 to fx-39. The modulo
        // keeps the ids inside the rig, and needs at least one fixture.
        out += "\"fx-" + QByteArray::number((n * 20 + a) % fixtures) + "\":{\"pan\":0.4,\"tilt\":0.6,\"zoom\":0.5}";
    }
    out += "}}";
}

inline void appendSong(QByteArray &out, int n, int cues, int looks)
{
    out += "{\"song_id\":\"song-" + QByteArray::number(n) + "\",\"title\":\"Song " + QByteArray::number(n)
        + "\",\"song_select\":" + QByteArray::number(n % 128) + ",\"trigger_mode\":\"timeline\",\"cues\":[";
    for (int c = 0; c < cues; ++c) {
        if (c)
            out += ',';
        // Cues start every 2000 ms and last 1800, which leaves 200 ms between them. Adding the
        // song number shifts the cycle of looks: with 12 looks, song 3 starts on look-3 and its
        // cue 10 uses look-1.
        out += "{\"time_ms\":" + QByteArray::number(c * 2000) + ",\"duration_ms\":1800,\"look_id\":\"look-"
            + QByteArray::number((n + c) % looks) + "\",\"fade_in_ms\":200,\"fade_out_ms\":300";
        // Cues 0, 4, 8 and so on carry an effect, 25 in a song of 100.
        if (c % 4 == 0)
            out += ",\"effect\":{\"preset\":\"chase\",\"period_ms\":1000,\"palette\":[\"#ff0000\",\"#0000ff\"]}";
        out += '}';
    }
    out += "],\"video_cues\":[{\"time_ms\":0,\"file\":\"assets/clip.mp4\",\"fit\":\"fill\",\"key_colour\":\"#00ff00\"}],"
           "\"song_video\":{\"file\":\"assets/bg.mp4\",\"loop\":true},"
           "\"app_cues\":[{\"time_ms\":1000,\"page\":\"vote\",\"args\":{\"round\":1,\"options\":[\"a\",\"b\"]}}],"
           "\"after\":{\"page\":\"thanks\"},\"duration_ms\":"
        + QByteArray::number(cues * 2000) + '}';
}

// scale 1: 2,000 fixtures, 200 songs of 100 cues; the profiles and looks stay a handful.
inline QByteArray largeShowBundle(int scale)
{
    // Only fixtures and songs grow with the scale, which must be at least 1 because appendLook
    // divides by the fixture count.
    const int fixtures = 2000 * scale;
    const int songs = 200 * scale;
    const int cuesPerSong = 100;
    const int profiles = 6;
    const int looks = 12;
    QByteArray out;
    // Reserved up front so that the many small appends don't keep moving the text as it grows.
    out.reserve(8 * 1024 * 1024 * scale);
    out += "{\"format\":\"nerrostage.show\",\"format_version\":1,\"trigger_map\":{\"trigger_channel\":1},"
           "\"rig\":{\"rig_id\":\"main\",\"name\":\"Main\",\"stage\":{\"width_m\":12,\"depth_m\":8},"
           "\"groups\":[{\"group_id\":\"all\",\"name\":\"All\"}],\"fixtures\":[";
    for (int i = 0; i < fixtures; ++i) {
        if (i)
            out += ',';
        appendFixture(out, i, profiles);
    }
    // Closes the fixtures and the rig, so profiles, looks and songs sit at the top level beside
    // it.
    out += "]},\"profiles\":[";
    for (int i = 0; i < profiles; ++i) {
        if (i)
            out += ',';
        appendProfile(out, i);
    }
    out += "],\"looks\":[";
    for (int i = 0; i < looks; ++i) {
        if (i)
            out += ',';
        appendLook(out, i, fixtures);
    }
    out += "],\"songs\":[";
    for (int i = 0; i < songs; ++i) {
        if (i)
            out += ',';
        appendSong(out, i, cuesPerSong, looks);
    }
    out += "],\"splash\":{\"file\":\"assets/splash.png\"},\"screen\":{\"aspect\":\"16:9\"},"
           "\"stage_app\":{\"id\":\"quiz\",\"folder\":\"assets/app\",\"server\":{\"mode\":\"votes\"}}}";
    return out;
}

} // namespace km::bench
