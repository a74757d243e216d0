/*
 * Turns fixture patches into a sorted list of universes, that list into zeroed frames, and channel
 * values into bytes of those frames. Of the two list builders, only the show-wide one reports the
 * fixtures it leaves out.
 */
#include "frames.h"

#include "platform/console.h"
#include "show/rig.h"
#include "show/show.h"
#include "show/showindex.h"

#include <QMutex>
#include <QSet>

#include <algorithm>

namespace km {

namespace {

void addUniverse(std::vector<int> &list, int universe)
{
    // Universe lists are short: a linear search beats a set.
    if (std::find(list.begin(), list.end(), universe) == list.end())
        list.push_back(universe);
}

// Once per fixture and universe for the whole run: the lamp check asks for the list often.
void warnSkipped(const Fixture &fixture)
{
    // Shared by every caller, so lookup and insert sit under one lock: of two threads meeting the
    // same fixture, one prints.
    static QMutex mutex;
    static QSet<QString> warned;
    // The newline keeps id and number apart: without it "a1" on 23 and "a" on 123 would share a
    // key.
    const QString key = fixture.fixtureId + QLatin1Char('\n') + QString::number(fixture.universe);
    {
        const QMutexLocker lock(&mutex);
        if (warned.contains(key))
            return;
        warned.insert(key);
    }
    // Printed after the lock is released, so a slow standard error does not hold up other threads.
    errLine("Fixture \"%s\" is patched to universe %d, outside 1 to %d; it gets no DMX output.",
            safeText(fixture.fixtureId).constData(), fixture.universe, kLastUniverse);
}

} // namespace

std::vector<int> rigUniverses(const Rig &rig)
{
    std::vector<int> list;
    for (const Fixture &fixture : rig.fixtures) {
        if (isDmxUniverse(fixture.universe))
            addUniverse(list, fixture.universe);
    }
    std::sort(list.begin(), list.end());
    return list;
}

std::vector<int> showUniverses(const Show &show)
{
    std::vector<int> list;
    for (const Rig *rig : showRigs(show)) {
        for (const Fixture &fixture : rig->fixtures) {
            if (isDmxUniverse(fixture.universe))
                addUniverse(list, fixture.universe);
            else
                warnSkipped(fixture);
        }
    }
    std::sort(list.begin(), list.end());
    return list;
}

FrameSet blankFrames(const std::vector<int> &universes)
{
    FrameSet frames;
    frames.reserve(qsizetype(universes.size()));
    for (int universe : universes) {
        // A universe listed twice still gets one frame, since insert replaces the first.
        if (isDmxUniverse(universe))
            frames.insert(universe, QByteArray(kDmxChannels, '\0'));
    }
    return frames;
}

void writeChannels(const ChannelValues &values, FrameSet &frames)
{
    if (!frames.isEmpty())
        values.writeInto(frames);
}

} // namespace km
