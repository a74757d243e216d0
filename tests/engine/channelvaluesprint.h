/*
 * Lets QCOMPARE print a channel entry as "(universe, channel) = value" and turns channel values
 * into a list it can compare entry by entry.
 */
#pragma once
// Readable failure messages for channel values in QCOMPARE.

#include "engine/channelvalues.h"

#include <QByteArray>
#include <QList>
#include <QTest>

namespace QTest {
template <>
inline char *toString(const km::ChannelValues::Entry &entry)
{
    // QTest frees this text with delete[], so it has to be a qstrdup() copy and not the
    // temporary's own buffer.
    return qstrdup(QByteArray("(" + QByteArray::number(entry.universe) + ", " + QByteArray::number(entry.channel)
                              + ") = " + QByteArray::number(entry.value))
                       .constData());
}
} // namespace QTest

namespace km::test {

using ChannelEntries = QList<km::ChannelValues::Entry>;

inline ChannelEntries entriesOf(const km::ChannelValues &values) { return ChannelEntries(values.begin(), values.end()); }

} // namespace km::test
