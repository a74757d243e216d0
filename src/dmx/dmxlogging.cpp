/*
 * Without a severity argument, every level of these categories starts enabled.
 */
#include "dmxlogging.h"

namespace km {

Q_LOGGING_CATEGORY(lcArtNet, "kelmarra.artnet")
Q_LOGGING_CATEGORY(lcDmxUsb, "kelmarra.dmxusb")
Q_LOGGING_CATEGORY(lcRdm, "kelmarra.rdm")

} // namespace km
