#pragma once
// What the wall makes of a file named as a picture or a clip before any decoder sees it: it
// must be there, be a regular file (a folder counts as missing; a pipe or a device would block
// or never end), stay inside the folder it was named in once every link is followed, and, for
// a still picture, hold no more pixels than the wall's budget, so one oversized splash cannot
// take gigabytes for the rest of the night.
//
// Plain functions that look at the disk and say nothing; the caller words the refusal.

#include <QString>

#include <cstdint>

namespace km {

enum class MediaFileCheck {
    Ok,
    Missing,       // not there, a broken link, or a folder
    NotRegular,    // a pipe, a device or a socket
    OutsideFolder, // a link that leads out of the folder it must stay in
};

// folder empty: the file may be anywhere.
MediaFileCheck checkMediaFile(const QString &path, const QString &folder);

// 8192 x 8192: more than any wall shows, far less than a picture that would exhaust memory.
constexpr std::int64_t kMaxPicturePixels = std::int64_t(8192) * 8192;

// True for anything that is not a picture this machine reads (clips go to the decoder) and for
// a picture within the budget; false with "it is W x H pixels, more than the wall takes (at most
// N million)" otherwise. Reads the picture's header only; call it on a regular file.
bool pictureWithinBudget(const QString &path, QString *why);
// The same sentence for a picture or clip whose size is already known.
bool pixelsWithinBudget(std::int64_t width, std::int64_t height, QString *why);

} // namespace km
