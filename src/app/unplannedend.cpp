/*
 * Builds the messages for an end the player did not plan, choosing the wording by cause, by
 * whether a show was loaded and by how the lights are driven. The functions only return bytes and
 * keep no state; writing them out is the caller's part.
 */
#include "unplannedend.h"

#include <QString>

namespace km {

QByteArray unplannedEndLine(bool displayLost, int status)
{
    // The status is left out here: it appears only when a library ended the player, for example as
    // "(exit status 1)".
    if (displayLost)
        return QByteArrayLiteral("The display went away, and the screens and the video wall with it. The stage has "
                                 "been sent dark and the player is stopping. Start it again once the display is "
                                 "back, or without --ui and --video to run the lights alone.");
    return QStringLiteral("A library the player uses ended it (exit status %1). The stage has been sent dark and the "
                          "player is stopping. Start it again.")
        .arg(status)
        .toLocal8Bit();
}

QByteArray unplannedEndWithoutShowLine(bool displayLost, int status)
{
    if (displayLost)
        return QByteArrayLiteral("The display went away, and the screens with it. No show was loaded; the player "
                                 "is stopping. Start it again once the display is back.");
    return QStringLiteral("A library the player uses ended it (exit status %1). No show was loaded; the player is "
                          "stopping. Start it again.")
        .arg(status)
        .toLocal8Bit();
}

QByteArray unansweredEndLine(bool artNet)
{
    // This function is not told the cause, so the text names both.
    const QByteArray why = "The player had to end at once, before it could stop in order (the display went away, "
                           "or a library ended it). ";
    if (artNet)
        return why + "The Art-Net lines were sent dark; check the stage, then start the player again.\n";
    // Without Art-Net nothing is claimed about darkness, since the lights may still be lit.
    return why + "The lights may still hold their last look: check the stage, then start the player again.\n";
}

} // namespace km
