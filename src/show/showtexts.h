#pragma once
// The fixed words and numbers of the show model.

#include <QStringView>
#include <QtGlobal>

namespace km {

inline constexpr QStringView songKindSong = u"song";
inline constexpr QStringView songKindInterlude = u"interlude";
inline constexpr QStringView triggerModeTimeline = u"timeline";
inline constexpr QStringView triggerModePerCue = u"per_cue";
inline constexpr QStringView serverModeOff = u"off";
inline constexpr QStringView serverModeVotes = u"votes";
inline constexpr QStringView serverModeVotesRemote = u"votes+remote";
// Compared with nothing: the "format_version" test alone decides whether a show opens.
inline constexpr QStringView showFormatId = u"nerrostage.show";
inline constexpr QStringView bundleFileName = u"bundle.json";
// The most of it that is read, from a show folder or packed in a show file.
inline constexpr qint64 bundleMaxBytes = 256 * 1024 * 1024;
// The highest "format_version" of a bundle this player opens; the banner prints it too.
inline constexpr int bundleFormatMax = 1;
inline constexpr QStringView assetsFolderName = u"assets";
inline constexpr QStringView showFileExtension = u".obshow";

} // namespace km
