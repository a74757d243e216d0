/*
 * Goes through a parsed Show and collects readable warnings about whatever would not play as
 * written, changing nothing in the model. checkShow drives it in a fixed order: fixtures, trigger
 * channel, stage app, each song with its cues and videos, then splash, screen and variants. Media
 * and variant paths go through testBundleFile, which judges the text first and looks on the disk
 * only when a show folder is given. The helpers append to one shared list, so the order of calls
 * is the order of the warnings.
 */
#include "showcheck.h"

#include "show.h"
#include "showtexts.h"
#include "stageappfolder.h"

#include <QFileInfo>
#include <QLocale>
#include <QSet>

#include <algorithm>
#include <array>
#include <utility>

namespace km {

namespace {

// A trigger code is bank * 128 + program, and a light cue's code is its index; but the codes
// from bank 127 on (16256 up) belong to the stage app (after, app cues, show start), so cue
// 16256 and later could never be fired. The limit is the count of cues a trigger can reach.
constexpr qsizetype kTriggerableCues = 127 * 128;

// Outside is decided from the path's text alone; Missing needs a look at the disk.
enum class BundleFile { Fine, Outside, Missing };

// The text test comes first, so a path that climbs out of the bundle is never joined to the folder
// and looked up.
BundleFile testBundleFile(const QString &path, const QString &showFolder)
{
    if (!isInsideBundlePath(path))
        return BundleFile::Outside;
    // Without a folder there is nothing to look in, so Missing is never returned and only the
    // path's form is judged.
    if (showFolder.isEmpty())
        return BundleFile::Fine;
    // Follows links; a folder of that name is no file.
    if (!QFileInfo(showFolder + QLatin1Char('/') + path).isFile())
        return BundleFile::Missing;
    return BundleFile::Fine;
}

// "<label>: file '<path>' ..." for the media records.
void checkMediaFile(QStringList &warnings, const QString &label, const QString &path, const QString &showFolder)
{
    switch (testBundleFile(path, showFolder)) {
    case BundleFile::Fine:
        break;
    case BundleFile::Outside:
        appendWarning(warnings, QStringLiteral("%1: file '%2' must be a relative path inside the bundle").arg(label, path));
        break;
    case BundleFile::Missing:
        appendWarning(warnings, QStringLiteral("%1: file '%2' is missing from the bundle").arg(label, path));
        break;
    }
}

// A bad colour is reported only when the key was asked for; tolerance and softness are not looked
// at.
void checkKey(QStringList &warnings, const QString &label, const ChromaKey &key)
{
    if (key.enabled && !key.colourValid) {
        appendWarning(warnings, QStringLiteral("%1: key_colour '%2' is not a #RRGGBB colour; the key is ignored and the "
                                               "clip plays with its flat background showing")
                                    .arg(label, key.colourText));
    }
}

void checkFit(QStringList &warnings, const QString &label, const FitSetting &fit)
{
    // A "fit" that is not a String also lands here, with an empty text between the quotes.
    if (fit.given && !fit.known) {
        appendWarning(warnings,
                      QStringLiteral("%1: fit '%2' is not fit, fill or stretch; the picture letterboxes").arg(label, fit.text));
    }
}

// The result is never empty, so a warning can always name its song, though untitled songs without
// an id share one name.
QString songDisplayName(const Song &song)
{
    if (!song.title.isEmpty())
        return song.title;
    if (!song.songId.isEmpty())
        return song.songId;
    return QStringLiteral("(untitled)");
}

QString timeText(double ms)
{
    // Gives the fewest digits that read back as the same number, so 1500.5 is shown as 1500.5 with
    // no rounding.
    return QString::number(ms, 'g', QLocale::FloatingPointShortest);
}

// One cue can yield several warnings: one about its times, one about its source, one for the key
// and one for the fit.
void checkVideoCue(QStringList &warnings, const QString &label, const VideoCue &cue, const QString &showFolder)
{
    // Optional times count only with their flag set; otherwise the field's value was not given by
    // the show.
    const bool negative = cue.timeMs < 0 || (cue.hasDurationMs && cue.durationMs < 0)
        || (cue.hasFadeInMs && cue.fadeInMs < 0) || (cue.hasFadeOutMs && cue.fadeOutMs < 0);
    // The zero hold is named only when nothing is negative: a duration of 0 with a fade-in of -5
    // gets just the first warning.
    if (negative)
        appendWarning(warnings, QStringLiteral("%1 has a negative time or fade").arg(label));
    else if (cue.hasDurationMs && cue.durationMs == 0)
        appendWarning(warnings, QStringLiteral("%1 is set to hold for 0 ms, so it never reaches the wall").arg(label));

    // Tested before the source kind, so an ambiguous cue gets this one warning and its file is not
    // looked up.
    if (cue.fileWithCamera) {
        appendWarning(warnings, QStringLiteral("%1 names both a file ('%2') and the \"%3\" camera, and there is no way "
                                               "to tell which picture was meant")
                                    .arg(label, cue.file, cue.cameraName));
    } else {
        switch (cue.source) {
        case VideoSourceKind::Other:
            appendWarning(warnings,
                          QStringLiteral("%1 asks for a '%2', which this player cannot show; the picture beneath it holds")
                              .arg(label, cue.sourceKindText));
            break;
        case VideoSourceKind::Camera:
            if (cue.cameraName.isEmpty()) {
                appendWarning(warnings,
                              QStringLiteral("%1 asks for a camera but names none; the picture beneath it holds").arg(label));
            }
            break;
        case VideoSourceKind::File:
            // An empty name needs its own message, since testBundleFile would call it a path
            // outside the bundle.
            if (cue.file.isEmpty()) {
                appendWarning(warnings,
                              QStringLiteral("%1 names no file and no camera; the picture beneath it holds").arg(label));
            } else {
                checkMediaFile(warnings, label, cue.file, showFolder);
            }
            break;
        }
    }

    // Key and fit are checked whatever the source turned out to be, even when the source itself
    // was already reported.
    checkKey(warnings, label, cue.key);
    checkFit(warnings, label, cue.fit);
}

void checkSongVideo(QStringList &warnings, const QString &songName, const SongVideo &video, const QString &showFolder)
{
    // A negative end is not tested here, but with a start of 0 the next test catches it, as 0 >=
    // -1.
    if (video.startMs < 0 || (video.hasFadeInMs && video.fadeInMs < 0) || (video.hasFadeOutMs && video.fadeOutMs < 0))
        appendWarning(warnings, QStringLiteral("song '%1' song_video has a negative start or fade").arg(songName));
    // Equal times count as an error too: start 5000 and end 5000 leave nothing to play. Without an
    // end there is nothing to compare.
    if (video.hasEndMs && video.startMs >= video.endMs) {
        appendWarning(warnings, QStringLiteral("song '%1' song_video ends at %2 ms, at or before its start at %3 ms")
                                    .arg(songName, timeText(video.endMs), timeText(video.startMs)));
    }
    const QString label = QStringLiteral("song '%1' song_video").arg(songName);
    checkMediaFile(warnings, label, video.file, showFolder);
    checkKey(warnings, label, video.key);
    checkFit(warnings, label, video.fit);
}

void checkVariants(QStringList &warnings, const Show &show, const QString &showFolder)
{
    // A QHash has no dependable order, so bands and paths are sorted to give the same show the
    // same list of warnings every time.
    QStringList bands = show.variants.keys();
    std::sort(bands.begin(), bands.end());
    for (const QString &band : std::as_const(bands)) {
        // value() returns a copy; binding it to a const reference keeps that copy alive for the
        // whole loop body.
        const QHash<QString, QString> &map = show.variants.value(band);
        QStringList paths = map.keys();
        std::sort(paths.begin(), paths.end());
        for (const QString &path : std::as_const(paths)) {
            const QString replacement = map.value(path);
            // Only the replacement is tested; the path it stands in for is merely quoted in the
            // message.
            switch (testBundleFile(replacement, showFolder)) {
            case BundleFile::Fine:
                break;
            case BundleFile::Outside:
                appendWarning(warnings, QStringLiteral("variants: band '%1' maps '%2' to '%3', which must be a relative "
                                                       "path inside the bundle")
                                            .arg(band, path, replacement));
                break;
            case BundleFile::Missing:
                appendWarning(warnings,
                              QStringLiteral("variants: band '%1' maps '%2' to '%3', which is missing from the bundle")
                                  .arg(band, path, replacement));
                break;
            }
        }
    }
}

} // namespace

void appendWarning(QStringList &warnings, QString &&text)
{
    warnings.append(std::move(text));
}

// Compares text only and resolves neither ".." nor links, so both arguments must already be
// canonical. The root itself does not count as inside.
bool isCanonicalInside(const QString &path, const QString &root)
{
    if (path.isEmpty() || root.isEmpty())
        return false;
    // A root such as "/" already ends in the separator, so the next character belongs to a name
    // and cannot be tested for a slash.
    if (root.endsWith(QLatin1Char('/')))
        return path.size() > root.size() && path.startsWith(root);
    // The slash test keeps siblings out: "/a/show2/x" starts with "/a/show", but the next
    // character is '2'. The size test must come first, because it keeps at() within the text.
    return path.size() > root.size() && path.startsWith(root) && path.at(root.size()) == QLatin1Char('/');
}

// Looser than isAssetsPath: any folder will do, backslashes count as separators, and "." or empty
// segments pass. Any ".." segment is refused, even in "a/../b", which would stay inside.
bool isInsideBundlePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')))
        return false;
    if (path.size() >= 2 && path.at(1) == QLatin1Char(':'))
        return false;
    qsizetype segmentStart = 0;
    // Runs one step past the last character so that the final segment is closed too. In "media/.."
    // the segment starts at 6 and is caught at i = 8, the path's size.
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path.at(i) != QLatin1Char('/') && path.at(i) != QLatin1Char('\\'))
            continue;
        // Only a segment of exactly two dots matches, so "..." and "a..b" pass. The length test
        // also guards the two reads after it.
        if (i - segmentStart == 2 && path.at(segmentStart) == QLatin1Char('.') && path.at(segmentStart + 1) == QLatin1Char('.'))
            return false;
        segmentStart = i + 1;
    }
    return true;
}

// An empty result means that no check had anything to say. Pass an empty showFolder to leave the
// media and variant files unsought on disk.
QStringList checkShow(const Show &show, const QString &showFolder)
{
    QStringList warnings;

    // Read once here, then shared by the stage app check and the app cue check of every song.
    const StageAppFolder found = readStageAppFolder(show.stageApp, showFolder);
    // The ids go into sets first, so that each fixture and cue needs one lookup instead of a walk
    // through the whole list.
    QSet<QString> profileIds;
    profileIds.reserve(show.profiles.size());
    for (const FixtureProfile &profile : show.profiles)
        profileIds.insert(profile.profileId);
    QSet<QString> lookIds;
    lookIds.reserve(show.looks.size());
    for (const Look &look : show.looks)
        lookIds.insert(look.lookId);

    for (const Fixture &fixture : show.mainRig.fixtures) {
        if (!profileIds.contains(fixture.profileId)) {
            appendWarning(warnings,
                          QStringLiteral("fixture '%1' uses unknown profile '%2'").arg(fixture.fixtureId, fixture.profileId));
        }
    }

    // 0 is also the value when no channel was given, so the flag is needed to tell a bad channel
    // from an absent one.
    if (show.triggerChannelGiven && show.triggerChannel == 0) {
        appendWarning(warnings,
                      QStringLiteral("trigger_channel is not a MIDI channel 1-16; listening for triggers on every channel"));
    }

    checkStageApp(warnings, show, found);

    // song_select number -> the first song that took it.
    std::array<QString, 128> selectOwner;
    // The braces matter: without them the flags would start with indeterminate values, whereas the
    // QStrings above start empty by themselves.
    std::array<bool, 128> selectTaken{};
    for (const Song &song : show.songs) {
        const QString name = songDisplayName(song);

        // This test must stay ahead of the next one, since song_select is used there as an index
        // into arrays of 128.
        if (song.songSelect < 0 || song.songSelect > 127) {
            appendWarning(warnings, QStringLiteral("song '%1': song_select %2 is outside 0-127")
                                        .arg(name, QString::number(song.songSelect)));
        } else if (selectTaken[song.songSelect]) {
            // The owner is not replaced: if songs A, B and C all use 5, the warnings for B and C
            // both name A.
            appendWarning(warnings, QStringLiteral("song '%1': song_select %2 already used by song '%3'")
                                        .arg(name, QString::number(song.songSelect), selectOwner[song.songSelect]));
        } else {
            selectTaken[song.songSelect] = true;
            selectOwner[song.songSelect] = name;
        }

        if (song.triggerMode != triggerModeTimeline && song.triggerMode != triggerModePerCue)
            appendWarning(warnings, QStringLiteral("song '%1': unknown trigger_mode '%2'").arg(name, song.triggerMode));

        // Exactly 16256 cues are accepted, since their indexes end at 16255; the 16257th brings
        // the warning.
        if (song.cues.size() > kTriggerableCues) {
            appendWarning(warnings, QStringLiteral("song '%1': %2 cues exceeds the trigger limit of %3")
                                        .arg(name, QString::number(song.cues.size()), QString::number(kTriggerableCues)));
        }

        for (qsizetype i = 0; i < song.cues.size(); ++i) {
            // Cues are numbered from 0 in the messages, the same index that a trigger code uses.
            const Cue &cue = song.cues.at(i);
            if (!lookIds.contains(cue.lookId)) {
                appendWarning(warnings, QStringLiteral("song '%1' cue %2 references missing look '%3'")
                                            .arg(name, QString::number(i), cue.lookId));
            }
            // One warning covers the cue, however many of its four values are negative.
            if (cue.timeMs < 0 || cue.durationMs < 0 || cue.fadeInMs < 0 || cue.fadeOutMs < 0) {
                appendWarning(warnings,
                              QStringLiteral("song '%1' cue %2 has a negative time or fade").arg(name, QString::number(i)));
            }
        }

        for (qsizetype i = 0; i < song.videoCues.size(); ++i) {
            // The label opens every warning about this cue, so the helpers need not know the song
            // or the index.
            const QString label = QStringLiteral("song '%1' video cue %2").arg(name, QString::number(i));
            checkVideoCue(warnings, label, song.videoCues.at(i), showFolder);
        }

        if (song.songVideo.present)
            checkSongVideo(warnings, name, song.songVideo, showFolder);

        // Runs for every song, even without a stage app; whether one is present is passed along
        // for the check to judge.
        checkSongAppCues(warnings, show.stageApp.present, song, name, found);
    }

    if (show.splash.present) {
        const QString label = QStringLiteral("splash");
        checkMediaFile(warnings, label, show.splash.file, showFolder);
        // Without hasFadeMs the stored fade is only the default, so it is not judged.
        if (show.splash.hasFadeMs && show.splash.fadeMs < 0)
            appendWarning(warnings, QStringLiteral("splash: fade_ms is negative"));
        checkFit(warnings, label, show.splash.fit);
    }

    // The model keeps no flag for an "aspect" that was given but is not a text (or is an empty
    // one), so only a written text that does not read as W:H can be named here.
    if (show.screen.present && !show.screen.valid && !show.screen.aspectText.isEmpty()) {
        appendWarning(warnings, QStringLiteral("screen: aspect '%1' is not \"W:H\" (like \"16:9\"); the wall keeps the "
                                               "projector's own shape")
                                    .arg(show.screen.aspectText));
    }

    checkVariants(warnings, show, showFolder);
    return warnings;
}

} // namespace km
