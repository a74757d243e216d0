#pragma once
// Songs with their light cues, video cues, backing video and stage app cues.

#include "json.h"
#include "look.h"
#include "media.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

namespace km {

// A cue's position in its song's list is its cue number; MIDI addresses cue i as bank i / 128,
// program i % 128.
struct Cue {
    double timeMs = 0;
    double durationMs = 0; // 0 or less: lasts until the next cue in document order
    QString lookId;
    double fadeInMs = 0;
    double fadeOutMs = 0;
    EffectSpec effect;
    EffectSpec moveEffect;
    double moveTimeMs = 0;
};

enum class VideoSourceKind : std::int32_t { File = 0, Camera = 1, Other = 2 };

struct VideoCue {
    double timeMs = 0;
    VideoSourceKind source = VideoSourceKind::File;
    QString file;
    QString cameraName;
    QString sourceKindText; // the kind as read when it is neither word
    bool fileWithCamera = false;
    double durationMs = 0;
    bool hasDurationMs = false;
    double fadeInMs = 0;
    double fadeOutMs = 0;
    bool hasFadeInMs = false;
    bool hasFadeOutMs = false;
    ChromaKey key;
    FitSetting fit;
};

struct SongVideo {
    bool present = false; // "file" is a non-empty text
    QString file;
    double startMs = 0;
    double endMs = 0;
    bool hasEndMs = false;
    bool loop = false;
    double fadeInMs = 0;
    double fadeOutMs = 0;
    bool hasFadeInMs = false;
    bool hasFadeOutMs = false;
    ChromaKey key;
    FitSetting fit;
};

struct AppCue {
    bool present = false; // the value was an Object
    double timeMs = 0;
    QString page;
    JsonValue args;       // an Object, or Undefined
    bool hasArgs = false;
    QByteArray argsText;  // compact JSON of args, "{}" without; empty when not present
    double fadeInMs = 0;
    bool hasFadeInMs = false;
    QString label;
};

struct Song {
    QString songId;
    QString title;
    int songSelect = 0;
    QString triggerMode; // as read; only "per_cue" exactly is cue-by-cue
    QList<Cue> cues;     // document order, never sorted
    QList<VideoCue> videoCues;
    SongVideo songVideo;
    QString rigId;       // empty or unmatched: the main rig
    QList<AppCue> appCues;
    AppCue after;        // its timeMs is not used for timing
    double durationMs = 0;
    bool hasDurationMs = false;
    QString kind;        // as read

    Song();
    // Cue by cue: each cue waits for its trigger instead of running on the song's clock.
    bool isPerCue() const;
};

// Total parsers: a missing or mistyped member keeps its default.
Song parseSong(const JsonValue &value);
Cue parseCue(const JsonValue &value);
VideoCue parseVideoCue(const JsonValue &value);
SongVideo parseSongVideo(const JsonValue &value);
AppCue parseAppCue(const JsonValue &value);

} // namespace km
