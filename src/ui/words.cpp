/*
 * Passes each page's call, arguments unchanged, to the km::ui function of the same name and
 * returns the line it makes. No wording, plural or range is decided here, so a change to a
 * sentence belongs in the function behind it, while a new sentence needs that function as well as
 * a forwarder here.
 */
#include "words.h"

#include "uicore/stagewords.h"

namespace km::ui {

// The km::ui:: in front is needed here and in the forwarders below: inside a member, the bare name
// finds the member itself first, which would call itself without end.
QString Words::channelLine(int channel, bool live) { return km::ui::channelLine(channel, live); }

QString Words::unknownActionLine(const QString &action) { return km::ui::unknownActionLine(action); }

QString Words::votesTag(bool connected, const QString &session) { return km::ui::votesTag(connected, session); }

QString Words::wallNote(double opacity) { return km::ui::wallNote(opacity); }

QString Words::lookCount(qint64 heads, qint64 songs) { return km::ui::lookCount(heads, songs); }

QString Words::songCues(qint64 cues) { return km::ui::songCues(cues); }

QString Words::faultCount(qint64 faults) { return km::ui::faultCount(faults); }

QString Words::loadQuestion(const QString &name) { return km::ui::loadQuestion(name); }

QString Words::lightsFaultReason(const QString &fault) { return km::ui::lightsFaultReason(fault); }

QString Words::midiFaultReason(const QString &fault) { return km::ui::midiFaultReason(fault); }

QString Words::lightTitle(const QString &label, const QString &rigName, bool showRigName) { return km::ui::lightTitle(label, rigName, showRigName); }

QString Words::swapEntryLine(const QString &words, bool mover) { return km::ui::swapEntryLine(words, mover); }

QString Words::calibratingHeading(const QString &label) { return km::ui::calibratingHeading(label); }

QString Words::tabLabel(const QString &label, qint64 count) { return km::ui::tabLabel(label, count); }

QString Words::versionLine(const QString &version) { return km::ui::versionLine(version); }

} // namespace km::ui
