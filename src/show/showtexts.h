#pragma once
// The fixed words of the show model.

#include <QStringView>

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
inline constexpr QStringView assetsFolderName = u"assets";
inline constexpr QStringView showFileExtension = u".obshow";

} // namespace km
