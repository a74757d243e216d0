#pragma once
// What the player says when a library ends it under a running show: Qt's X11 plugin does when
// the display goes away (platform/unplannedexit.h takes such an end over).

#include <QByteArray>

namespace km {

// The line for standard error once the stage has been sent dark, without its line feed.
QByteArray unplannedEndLine(bool displayLost, int status);

// The same for the screens run without a show, where nothing was lit but a wire test.
QByteArray unplannedEndWithoutShowLine(bool displayLost, int status);

// The line written when the player has to end before it could stop in order, with its line
// feed (it is written as it stands, from whichever thread). artNet: the lights go out over
// Art-Net, whose lines a crash's last resort darkens.
QByteArray unansweredEndLine(bool artNet);

} // namespace km
