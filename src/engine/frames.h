#pragma once
// The universes a show uses and the 512-byte frames that go out for them.

#include "channelvalues.h"

#include <QByteArray>
#include <QHash>

#include <vector>

namespace km {

struct Rig;
struct Show;

// Universe -> exactly 512 bytes, slot n in byte n - 1. Made only by blankFrames().
using FrameSet = QHash<int, QByteArray>;

// The distinct universes of the rig's fixtures, ascending. A universe that cannot address a
// frame (isDmxUniverse() false) is left out.
std::vector<int> rigUniverses(const Rig &rig);
// The distinct universes of every rig of the show, ascending. Each fixture left out for its
// universe is named once per run in a warning on standard error.
std::vector<int> showUniverses(const Show &show);

// One all-zero frame per universe of the list (universes for which isDmxUniverse() is false get none).
FrameSet blankFrames(const std::vector<int> &universes);
// Writes each value's low 8 bits into its universe's frame; slots outside 1..512 and
// universes without a frame are skipped.
void writeChannels(const ChannelValues &values, FrameSet &frames);

} // namespace km
