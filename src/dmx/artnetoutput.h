#pragma once
// Art-Net output. For now only its line list is here, and it finds no line: the Art-Net
// plugin that scans the network interfaces comes with the DMX output.

#include <QStringList>

namespace km {

class ArtNetOutput {
public:
    // One display name per network line Art-Net can send on, in line order.
    static QStringList lines();
};

} // namespace km
