#pragma once
// USB-DMX output. For now only its line list is here, and it finds no adapter: the adapter
// drivers come with the DMX output.

#include <QString>
#include <QStringList>

namespace km {

class DmxUsbOutput {
public:
    // One display name per USB-DMX adapter line found by a fresh scan.
    static QStringList lines();
    static QString noAdapterText();
};

} // namespace km
