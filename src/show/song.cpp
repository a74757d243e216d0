/*
 * Turns the parsed JSON of a song into a Song value, with no error path of its own. parseSong
 * drives the rest: it hands each list element or nested block to the matching smaller parser and
 * stores what comes back. Where absence matters, a number is read together with a flag, so that a
 * written 0 can be told from a missing member. Values are kept as read, negative times and unknown
 * words included; judging them is left to other code.
 */
#include "song.h"

#include "showtexts.h"

namespace km {

namespace {

// The fades, colour key and placement that a video cue and a song's backing video share.
template <typename Media>
void readSharedMediaFields(const JsonValue &value, Media &media)
{
    // Media is matched by member names alone, so both structs must keep the same names for fades,
    // flags, key and fit.
    value.readNumber(QStringLiteral("fade_in_ms"), &media.fadeInMs, &media.hasFadeInMs);
    value.readNumber(QStringLiteral("fade_out_ms"), &media.fadeOutMs, &media.hasFadeOutMs);
    media.key = readChromaKey(value);
    media.fit = readFitSetting(value);
}

} // namespace

// These two texts double as fallbacks: parseSong passes them back in as the defaults for
// "trigger_mode" and "kind".
Song::Song()
    : triggerMode(triggerModeTimeline.toString())
    , kind(songKindSong.toString())
{
}

bool Song::isPerCue() const
{
    return triggerMode == triggerModePerCue;
}

// Unlike video cues, light cues keep no flags, so an absent fade and a fade of 0 end up the same.
Cue parseCue(const JsonValue &value)
{
    Cue cue;
    cue.timeMs = value.value(QStringLiteral("time_ms")).toDouble(0);
    cue.durationMs = value.value(QStringLiteral("duration_ms")).toDouble(0);
    cue.lookId = value.value(QStringLiteral("look_id")).toString();
    cue.fadeInMs = value.value(QStringLiteral("fade_in_ms")).toDouble(0);
    cue.fadeOutMs = value.value(QStringLiteral("fade_out_ms")).toDouble(0);
    cue.effect = parseEffectSpec(value.value(QStringLiteral("effect")));
    cue.moveEffect = parseEffectSpec(value.value(QStringLiteral("move_effect")));
    cue.moveTimeMs = value.value(QStringLiteral("move_time_ms")).toDouble(0);
    return cue;
}

VideoCue parseVideoCue(const JsonValue &value)
{
    VideoCue cue;
    cue.timeMs = value.value(QStringLiteral("time_ms")).toDouble(0);
    cue.file = value.value(QStringLiteral("file")).toString();
    const JsonValue &source = value.value(QStringLiteral("source"));
    // A "source" that is not an object leaves the cue a file cue using the top-level "file".
    if (source.isObject()) {
        const QString kind = source.value(QStringLiteral("kind")).toString(QStringLiteral("file"));
        if (kind == QLatin1String("camera")) {
            cue.source = VideoSourceKind::Camera;
            cue.cameraName = source.value(QStringLiteral("name")).toString();
            // The file stays in the cue beside the camera; this flag records that both were given.
            cue.fileWithCamera = !cue.file.isEmpty();
        } else if (kind == QLatin1String("file")) {
            // The top-level "file" wins: with "a.mp4" there and "b.mp4" inside "source", the cue
            // plays from "a.mp4". The nested name only fills a gap.
            if (cue.file.isEmpty())
                cue.file = source.value(QStringLiteral("file")).toString();
        } else {
            cue.source = VideoSourceKind::Other;
            cue.sourceKindText = kind;
        }
    }
    value.readNumber(QStringLiteral("duration_ms"), &cue.durationMs, &cue.hasDurationMs);
    readSharedMediaFields(value, cue);
    return cue;
}

SongVideo parseSongVideo(const JsonValue &value)
{
    SongVideo video;
    if (!value.isObject())
        return video;
    video.file = value.value(QStringLiteral("file")).toString();
    // Without a file nothing else is read, so a block holding only "loop": true comes back with
    // loop false and present false.
    if (video.file.isEmpty())
        return video;
    video.present = true;
    video.startMs = value.value(QStringLiteral("start_ms")).toDouble(0);
    value.readNumber(QStringLiteral("end_ms"), &video.endMs, &video.hasEndMs);
    video.loop = value.value(QStringLiteral("loop")).toBool(false);
    readSharedMediaFields(value, video);
    return video;
}

AppCue parseAppCue(const JsonValue &value)
{
    AppCue cue;
    if (!value.isObject())
        return cue;
    // Even an empty object counts as present, which lets the later checks report that it names no
    // page.
    cue.present = true;
    cue.timeMs = value.value(QStringLiteral("time_ms")).toDouble(0);
    cue.page = value.value(QStringLiteral("page")).toString();
    const JsonValue &args = value.value(QStringLiteral("args"));
    if (args.isObject()) {
        cue.args = args;
        cue.hasArgs = true;
        cue.argsText = writeJson(args);
    } else {
        // Args of another type, such as an array, are dropped and count as no args.
        cue.argsText = QByteArrayLiteral("{}");
    }
    value.readNumber(QStringLiteral("fade_in_ms"), &cue.fadeInMs, &cue.hasFadeInMs);
    cue.label = value.value(QStringLiteral("label")).toString();
    return cue;
}

Song parseSong(const JsonValue &value)
{
    Song song;
    song.songId = value.value(QStringLiteral("song_id")).toString();
    song.title = value.value(QStringLiteral("title")).toString();
    song.songSelect = value.value(QStringLiteral("song_select")).toInt(0);
    song.triggerMode = value.value(QStringLiteral("trigger_mode")).toString(song.triggerMode);
    const JsonValue &cues = value.value(QStringLiteral("cues"));
    if (cues.isArray()) {
        song.cues.reserve(cues.elements.size());
        // Each element yields a cue, even one that is not an object, because a cue's number is its
        // position and skipping one would renumber those after it.
        for (const JsonValue &element : cues.elements)
            song.cues.append(parseCue(element));
    }
    const JsonValue &videoCues = value.value(QStringLiteral("video_cues"));
    if (videoCues.isArray()) {
        song.videoCues.reserve(videoCues.elements.size());
        for (const JsonValue &element : videoCues.elements)
            song.videoCues.append(parseVideoCue(element));
    }
    song.songVideo = parseSongVideo(value.value(QStringLiteral("song_video")));
    song.rigId = value.value(QStringLiteral("rig_id")).toString();
    const JsonValue &appCues = value.value(QStringLiteral("app_cues"));
    if (appCues.isArray()) {
        for (const JsonValue &element : appCues.elements) {
            // Here non-objects are skipped, so numbering counts only the kept ones: in [A, null,
            // B], B becomes app cue 1.
            if (element.isObject())
                song.appCues.append(parseAppCue(element));
        }
    }
    song.after = parseAppCue(value.value(QStringLiteral("after")));
    value.readNumber(QStringLiteral("duration_ms"), &song.durationMs, &song.hasDurationMs);
    song.kind = value.value(QStringLiteral("kind")).toString(song.kind);
    return song;
}

} // namespace km
