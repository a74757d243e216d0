#pragma once
// The one rule for whether a media path written in a show stays inside the show's folder. The
// wall plays a file only when this holds, so anything that tells the technician a file is
// there must use the same rule or it will promise a clip the wall then refuses.
//
// Any thread; pure.

class QString;

namespace km {

// True when the path, cleaned, is relative, carries no drive letter ("C:/x.mp4" names another
// machine's disk whatever this one thinks of it) and does not climb out with "..".
bool isInsideShowFolder(const QString &path);

} // namespace km
