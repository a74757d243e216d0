/*
 * Turns lists of request values into RDM wire messages and turns received bytes into named values
 * in a QVariantMap. A request grows front to back in one buffer: header, parameter block, then the
 * patched length byte and the checksum, which comes last because it covers the bytes before it.
 * Replies take one of two paths, the doubled-byte discovery form or the ordinary message form, and
 * both need a matching checksum to succeed. The codec's own UID is the source of its requests and
 * lets the parser drop its own messages. Reads past a buffer yield zero, so explicit size checks
 * must tell missing from zero.
 */
#include "rdmcodec.h"

#include "dmx/dmxlogging.h"

#include <QDebug>
#include <QList>

#include <algorithm>
#include <iterator>

namespace {

// The start code counts in the message length and in the checksum even when the caller asks for a
// message without that byte.
constexpr quint8 StartCode = 0xCC;
constexpr quint8 SubStartCode = 0x01;
// These three command classes carry a parameter block. A request of another class ends after the
// command class byte and goes straight to the checksum.
constexpr quint8 DiscoveryCommand = 0x10;
constexpr quint8 GetCommand = 0x20;
constexpr quint8 SetCommand = 0x30;
// These two discovery parameters travel without data; for other discovery parameters packRequest
// insists on a lower and an upper bound.
constexpr quint16 PidDiscMute = 0x0002;
constexpr quint16 PidDiscUnMute = 0x0003;

// One row of a lookup table. The name is a static literal that becomes a QString only when lookUp
// returns it.
struct NamedCode {
    quint16 code;
    const char *name;
};

// Apart from the first and last rows, the high byte is the group and the low byte the member:
// 0x0500 is the dimmer group itself, 0x0508 one kind in it and 0x05FF its catch-all.
constexpr NamedCode categories[] = {
    {0x0000, "Not Declared"},
    {0x0100, "Fixture"},
    {0x0101, "Fixture Fixed"},
    {0x0102, "Fixture Moving Yoke"},
    {0x0103, "Fixture Moving Mirror"},
    {0x01FF, "Fixture Other"},
    {0x0200, "Fixture Accessory"},
    {0x0201, "Fixture Accessory Color"},
    {0x0202, "Fixture Accessory Yoke"},
    {0x0203, "Fixture Accessory Mirror"},
    {0x0204, "Fixture Accessory Effect"},
    {0x0205, "Fixture Accessory Beam"},
    {0x02FF, "Fixture Accessory Other"},
    {0x0300, "Projector"},
    {0x0301, "Projector Fixed"},
    {0x0302, "Projector Moving Yoke"},
    {0x0303, "Projector Moving Mirror"},
    {0x03FF, "Projector Other"},
    {0x0400, "Atmospheric"},
    {0x0401, "Atmospheric Effect"},
    {0x0402, "Atmospheric Pyro"},
    {0x04FF, "Atmospheric Other"},
    {0x0500, "Dimmer"},
    {0x0501, "Dimmer AC Incandescent"},
    {0x0502, "Dimmer AC Fluorescent"},
    {0x0503, "Dimmer AC Cold Cathode"},
    {0x0504, "Dimmer AC non-dim"},
    {0x0505, "Dimmer AC ELV"},
    {0x0506, "Dimmer AC Other"},
    {0x0507, "Dimmer DC Level"},
    {0x0508, "Dimmer DC PWM"},
    {0x0509, "Dimmer CS LED"},
    {0x05FF, "Dimmer Other"},
    {0x0600, "Power"},
    {0x0601, "Power Control"},
    {0x0602, "Power Source"},
    {0x06FF, "Power Other"},
    {0x0700, "Scenic"},
    {0x0701, "Scenic Drive"},
    {0x07FF, "Scenic Other"},
    {0x0800, "Data"},
    {0x0801, "Data Distribution"},
    {0x0802, "Data Conversion"},
    {0x08FF, "Data Other"},
    {0x0900, "AV"},
    {0x0901, "AV Audio"},
    {0x0902, "AV Video"},
    {0x09FF, "AV Other"},
    {0x0A00, "Monitor"},
    {0x0A01, "Monitor AC Line Power"},
    {0x0A02, "Monitor DC Power"},
    {0x0A03, "Monitor Environmental"},
    {0x0AFF, "Monitor Other"},
    {0x7000, "Control"},
    {0x7001, "Control Controller"},
    {0x7002, "Control Backup Device"},
    {0x70FF, "Control Other"},
    {0x7100, "Test"},
    {0x7101, "Test Equipment"},
    {0x71FF, "Test Equipment Other"},
    {0x7FFF, "Other"},
};

// These rows give parameter numbers a readable name and nothing more. parseResponse switches on
// the numbers themselves, so decoding a further parameter needs a case there, not just a row here.
constexpr NamedCode pids[] = {
    {0x0001, "PID_DISC_UNIQUE_BRANCH"},
    {0x0002, "PID_DISC_MUTE"},
    {0x0003, "PID_DISC_UN_MUTE"},
    {0x0010, "PID_PROXIED_DEVICES"},
    {0x0011, "PID_PROXIED_DEVICE_COUNT"},
    {0x0015, "PID_COMMS_STATUS"},
    {0x0020, "PID_QUEUED_MESSAGE"},
    {0x0030, "PID_STATUS_MESSAGES"},
    {0x0031, "PID_STATUS_ID_DESCRIPTION"},
    {0x0032, "PID_CLEAR_STATUS_ID"},
    {0x0033, "PID_SUB_DEVICE_STATUS_REPORT_THRESHOLD"},
    {0x0050, "PID_SUPPORTED_PARAMETERS"},
    {0x0051, "PID_PARAMETER_DESCRIPTION"},
    {0x0060, "PID_DEVICE_INFO"},
    {0x0070, "PID_PRODUCT_DETAIL_ID_LIST"},
    {0x0080, "PID_DEVICE_MODEL_DESCRIPTION"},
    {0x0081, "PID_MANUFACTURER_LABEL"},
    {0x0082, "PID_DEVICE_LABEL"},
    {0x0090, "PID_FACTORY_DEFAULTS"},
    {0x00A0, "PID_LANGUAGE_CAPABILITIES"},
    {0x00B0, "PID_LANGUAGE"},
    {0x00C0, "PID_SOFTWARE_VERSION_LABEL"},
    {0x00C1, "PID_BOOT_SOFTWARE_VERSION_ID"},
    {0x00C2, "PID_BOOT_SOFTWARE_VERSION_LABEL"},
    {0x00E0, "PID_DMX_PERSONALITY"},
    {0x00E1, "PID_DMX_PERSONALITY_DESCRIPTION"},
    {0x00F0, "PID_DMX_START_ADDRESS"},
    {0x0120, "PID_SLOT_INFO"},
    {0x0121, "PID_SLOT_DESCRIPTION"},
    {0x0122, "PID_DEFAULT_SLOT_VALUE"},
    {0x0140, "PID_DMX_BLOCK_ADDRESS"},
    {0x0141, "PID_DMX_FAIL_MODE"},
    {0x0142, "PID_DMX_STARTUP_MODE"},
    {0x0200, "PID_SENSOR_DEFINITION"},
    {0x0201, "PID_SENSOR_VALUE"},
    {0x0202, "PID_RECORD_SENSORS"},
    {0x0340, "PID_DIMMER_INFO"},
    {0x0341, "PID_MINIMUM_LEVEL"},
    {0x0342, "PID_MAXIMUM_LEVEL"},
    {0x0343, "PID_CURVE"},
    {0x0344, "PID_CURVE_DESCRIPTION"},
    {0x0345, "PID_OUTPUT_RESPONSE_TIME"},
    {0x0346, "PID_OUTPUT_RESPONSE_TIME_DESCRIPTION"},
    {0x0347, "PID_MODULATION_FREQUENCY"},
    {0x0348, "PID_MODULATION_FREQUENCY_DESCRIPTION"},
    {0x0400, "PID_DEVICE_HOURS"},
    {0x0401, "PID_LAMP_HOURS"},
    {0x0402, "PID_LAMP_STRIKES"},
    {0x0403, "PID_LAMP_STATE"},
    {0x0404, "PID_LAMP_ON_MODE"},
    {0x0405, "PID_DEVICE_POWER_CYCLES"},
    {0x0440, "PID_BURN_IN"},
    {0x0500, "PID_DISPLAY_INVERT"},
    {0x0501, "PID_DISPLAY_LEVEL"},
    {0x0600, "PID_PAN_INVERT"},
    {0x0601, "PID_TILT_INVERT"},
    {0x0602, "PID_PAN_TILT_SWAP"},
    {0x0603, "PID_REAL_TIME_CLOCK"},
    {0x0640, "PID_LOCK_PIN"},
    {0x0641, "PID_LOCK_STATE"},
    {0x0642, "PID_LOCK_STATE_DESCRIPTION"},
    {0x1000, "PID_IDENTIFY_DEVICE"},
    {0x1001, "PID_RESET_DEVICE"},
    {0x1010, "PID_POWER_STATE"},
    {0x1020, "PID_PERFORM_SELFTEST"},
    {0x1021, "PID_SELF_TEST_DESCRIPTION"},
    {0x1030, "PID_CAPTURE_PRESET"},
    {0x1031, "PID_PRESET_PLAYBACK"},
    {0x1040, "PID_IDENTIFY_MODE"},
    {0x1041, "PID_PRESET_INFO"},
    {0x1042, "PID_PRESET_STATUS"},
    {0x1043, "PID_PRESET_MERGEMODE"},
    {0x1044, "PID_POWER_ON_SELF_TEST"},
};
// Pins the number of rows: adding or dropping one stops the build until this count is changed with
// it.
static_assert(std::size(pids) == 73);

// Linear search in which the first matching row wins, so the rows need no particular order. Taking
// the array by reference lets the compiler supply its size, and a code without a row gives the
// caller's fallback text.
template <std::size_t N>
QString lookUp(const NamedCode (&table)[N], quint16 code, const char *otherwise)
{
    const auto it = std::find_if(std::begin(table), std::end(table),
                                 [code](const NamedCode &entry) { return entry.code == code; });
    return QString::fromLatin1(it == std::end(table) ? otherwise : it->name);
}

// A position outside the bytes reads as 0. The cast to quint8 matters because char may be signed,
// and 0xFE would otherwise widen to a negative number.
quint8 byteAt(const QByteArray &bytes, qsizetype pos)
{
    return pos >= 0 && pos < bytes.size() ? quint8(bytes.at(pos)) : 0;
}

// A text field clipped to the message: a field reaching past the end keeps what is there.
QString textAt(const QByteArray &bytes, qsizetype pos, qsizetype length)
{
    // Callers subtract a fixed prefix from the PDL, so the length can be negative: a slot
    // description with a PDL of 1 asks for 1 - 2 = -1 bytes and gets an empty text.
    if (length <= 0 || pos >= bytes.size())
        return QString();
    // The explicit length means the field needs no terminating zero. The position must not be
    // negative, which holds for the constant offsets passed in this file.
    return QString::fromUtf8(bytes.constData() + pos, std::min(length, bytes.size() - pos));
}

// RDM sends the high byte first, so 0x7FF8 goes out as 7F F8. The wider integers keep the same
// order.
void appendUint16(QByteArray &out, quint16 value)
{
    out.append(char(value >> 8));
    out.append(char(value & 0xFF));
}

void appendUint32(QByteArray &out, quint32 value)
{
    appendUint16(out, quint16(value >> 16));
    appendUint16(out, quint16(value & 0xFFFF));
}

// Writes the low 48 bits from the top byte down, the width of a UID; the upper 16 bits of the
// value are dropped.
void appendUint48(QByteArray &out, quint64 value)
{
    for (int shift = 40; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xFF));
}

// The destination as hexadecimal text; separators and other characters are skipped.
bool uidFromText(const QString &text, QByteArray &uid)
{
    QByteArray digits;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F'))
            digits.append(char(u));
    }
    // The count must be exact. "7FF8:01090709" passes because the colon is skipped, but a leading
    // "0x" fails because its zero counts as a thirteenth digit. The output is left alone on this
    // failure.
    if (digits.size() != 12)
        return false;
    uid = QByteArray::fromHex(digits);
    return uid.size() == 6;
}

// Returns false in every case so that a caller can store the text and leave in one statement; a
// null error pointer just discards the text.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// Takes the first two bytes of each entry, where stride is the entry size in bytes. The loop
// follows the declared length rather than the bytes present, so an entry that is cut short or
// absent adds a 0: a PDL of 5 with stride 2 gives three values, the last one 0.
QList<quint16> uint16List(const QByteArray &data, int pdl, int stride)
{
    QList<quint16> values;
    for (int k = 0; k * stride < pdl; ++k)
        values.append(RDMCodec::readUint16(data, qsizetype(k) * stride));
    return values;
}

} // namespace

// Builds the message in wire order. With the start code the destination begins at index 3, the
// source at 9, the command class at 20, the PID at 21, the data length at 23 and the data at 24;
// without it each index is one lower. Every failure returns before the checksum is added and
// before the transaction number moves on.
bool RDMCodec::packRequest(quint8 commandClass, const QVariantList &params, bool withStartCode,
                           QByteArray &out, QString *error)
{
    out.clear();
    if (withStartCode)
        out.append(char(StartCode));
    out.append(char(SubStartCode));
    const qsizetype lengthPos = out.size();
    // Placeholder for the length, which is known only after the parameter data has been appended.
    // Its position is remembered because it depends on the optional start code.
    out.append(char(0));

    if (params.isEmpty())
        return fail(error, QStringLiteral("The RDM request names no destination."));
    QByteArray destination;
    if (!uidFromText(params.at(0).toString(), destination))
        return fail(error, QStringLiteral("The RDM destination \"%1\" is not a 12-digit UID.")
                               .arg(params.at(0).toString()));

    out.append(destination);
    // The source UID is this codec's own; parseResponse compares against the same pair to
    // recognise messages that it sent itself.
    out.append(uidBytes(estaId, deviceId));
    out.append(char(transactionNumber));
    out.append(char(0x01)); // port ID
    out.append(char(0x00)); // message count
    appendUint16(out, 0x0000); // sub-device

    out.append(char(commandClass));

    if (commandClass == DiscoveryCommand || commandClass == GetCommand || commandClass == SetCommand) {
        if (params.size() < 2)
            return fail(error, QStringLiteral("The RDM request names no parameter."));
        // Only the low 16 bits survive, and an entry that does not convert to a number becomes
        // parameter 0.
        const quint16 pid = quint16(params.at(1).toUInt() & 0xFFFF);
        QByteArray data;
        if (commandClass == DiscoveryCommand) {
            // Muting and unmuting address one UID and need no data. Other discovery requests carry
            // a lower and an upper UID bound of 6 bytes each, which makes 12 bytes of data.
            if (pid != PidDiscMute && pid != PidDiscUnMute) {
                if (params.size() < 4)
                    return fail(error, QStringLiteral("The RDM discovery request lacks its bounds."));
                appendUint48(data, params.at(2).toULongLong());
                appendUint48(data, params.at(3).toULongLong());
            }
        } else if (commandClass == GetCommand) {
            // A GET without both size and value is sent with no data. The size picks the width on
            // the wire: size 2 with value 300 gives 01 2C.
            if (params.size() >= 4) {
                const int size = params.at(2).toInt();
                const quint32 value = params.at(3).toUInt();
                if (size == 1)
                    data.append(char(value & 0xFF));
                else if (size == 2)
                    appendUint16(data, quint16(value & 0xFFFF));
                else if (size == 4)
                    appendUint32(data, value);
                else
                    return fail(error, QStringLiteral("The RDM data size %1 is not 1, 2 or 4.").arg(size));
            }
        } else {
            // Walks type and value in pairs starting after the PID. A type of 1, 2 or 4 is the
            // width in bytes, a pair of another type adds nothing, and a last entry without a
            // partner is left out.
            for (qsizetype i = 2; i + 1 < params.size(); i += 2) {
                const int type = params.at(i).toInt();
                const QVariant &value = params.at(i + 1);
                if (type == 1) {
                    data.append(char(value.toUInt() & 0xFF));
                } else if (type == 2) {
                    appendUint16(data, quint16(value.toUInt() & 0xFFFF));
                } else if (type == 4) {
                    appendUint32(data, value.toUInt());
                } else if (type == 99) {
                    // Type 99 appends the value's bytes as they are and ends the list, so pairs
                    // behind it are not sent.
                    data.append(value.toByteArray());
                    break;
                }
            }
        }
        // The length byte must still describe the message, so larger data cannot be sent.
        if (data.size() > MaxParameterData)
            return fail(error, QStringLiteral("The RDM parameter data of %1 bytes is longer than %2 bytes.")
                                   .arg(data.size())
                                   .arg(MaxParameterData));
        appendUint16(out, pid);
        // The limit checked above keeps this count within one byte, and the total too: 24 bytes up
        // to the data plus 231 make 255.
        out.append(char(data.size()));
        out.append(data);
    }

    // The length counts the start code but not the checksum. A GET without data has 24 bytes here
    // with the start code, or 23 plus 1 without it, so the stored length is 24 either way.
    out[lengthPos] = char(out.size() + (withStartCode ? 0 : 1));
    // The sum is computed before the append changes the buffer, and it must follow the length
    // patch because the length byte is part of it.
    appendUint16(out, checksum(withStartCode, out, out.size()));
    // Advances only for a finished request. The counter is 8 bits wide, so 255 is followed by 0.
    ++transactionNumber;
    return true;
}

// Expects a fixed frame of 24 bytes: seven 0xFE, one 0xAA, the UID in 12 bytes and the checksum in
// 4. Bytes after those 24 are ignored, and the map is touched only after the checksum has matched.
bool RDMCodec::decodeDiscoveryReply(const QByteArray &bytes, QVariantMap &values) const
{
    if (bytes.size() < 24)
        return false;
    for (int i = 0; i < 7; ++i) {
        if (quint8(bytes.at(i)) != 0xFE)
            return false;
    }
    if (quint8(bytes.at(7)) != 0xAA)
        return false;

    QByteArray uid(6, '\0');
    quint16 computed = 0;
    // Each UID byte arrives twice, once with the bits of 0xAA set and once with those of 0x55, and
    // the AND of both restores it. For example 0x12 travels as 0xBA and 0x57, and 0xBA & 0x57 is
    // 0x12.
    for (int k = 0; k < 6; ++k)
        uid[k] = char(quint8(bytes.at(8 + 2 * k)) & quint8(bytes.at(9 + 2 * k)));
    // The checksum runs over the 12 bytes as received, not over the 6 decoded ones. It is itself
    // sent in the doubled form, so its two halves are restored by AND as well.
    for (int i = 8; i < 20; ++i)
        computed = quint16(computed + quint8(bytes.at(i)));
    const quint16 read = quint16((quint8(bytes.at(20)) & quint8(bytes.at(21))) << 8
                                 | (quint8(bytes.at(22)) & quint8(bytes.at(23))));
    if (read != computed) {
        kmDebug(km::lcRdm).nospace() << "ERROR: Read checksum 0x" << Qt::hex << read << ", calculated 0x" << computed;
        return false;
    }
    quint16 manufacturer = 0;
    quint32 device = 0;
    const QString text = uidText(uid, manufacturer, device);
    kmDebug(km::lcRdm).noquote() << "[RDM] Detected UID:" << text;
    // One frame holds one UID, hence the fixed count of 1 and the index 0 in the key.
    values.insert(QStringLiteral("DISCOVERY_COUNT"), 1);
    values.insert(QStringLiteral("UID-0"), text);
    return true;
}

// Reads the header, then the parameter data by PID, and checks the checksum last. The map is
// therefore filled before the message is known to be intact, and a caller must look at the return
// value before using it.
bool RDMCodec::parseResponse(const QByteArray &message, QVariantMap &values) const
{
    if (message.isEmpty())
        return false;
    // Accepts messages with or without the leading start code. This offset of 1 or 0 shifts every
    // header position below.
    const int s = quint8(message.at(0)) == StartCode ? 1 : 0;
    const qsizetype d = 23 + s;
    // Having at least this many bytes guarantees that the header up to and including the PDL can
    // be read, so the direct at() calls below stay in range.
    if (message.size() < d || quint8(message.at(s)) != SubStartCode)
        return false;

    quint16 sourceEsta = 0;
    quint32 sourceDevice = 0;
    const QString source = uidText(message.mid(8 + s, 6), sourceEsta, sourceDevice);
    // A message from this codec's own UID is one of its own requests coming back, not an answer.
    // It is refused before anything enters the map.
    if (sourceEsta == estaId && sourceDevice == deviceId)
        return false;

    values.insert(QStringLiteral("UID_INFO"), source);
    // This byte holds the port ID in a request and the response type in a response. A type other
    // than 0 is logged, but the message is still parsed.
    const quint8 responseType = quint8(message.at(15 + s));
    values.insert(QStringLiteral("Response"), responseTypeName(responseType));
    if (responseType != 0)
        kmWarning(km::lcRdm) << "[RDM] bad response type" << responseType;

    const quint16 pid = readUint16(message, 20 + s);
    // The PDL decides where the data ends and the checksum starts; the message length byte is not
    // consulted.
    const int pdl = quint8(message.at(22 + s));
    values.insert(QStringLiteral("PID"), int(pid));

    // Fields read from the parameter data alone: one past its end (or past the message) is 0,
    // never a byte of the checksum behind it.
    const QByteArray data = message.mid(d, pdl);
    // The one-byte and two-byte readers widen to int for the map. The four-byte reader stays
    // unsigned, since values above 2147483647 would not fit in an int.
    const auto u8 = [&](qsizetype offset) { return int(byteAt(data, offset)); };
    const auto u16 = [&](qsizetype offset) { return int(readUint16(data, offset)); };
    const auto u32 = [&](qsizetype offset) { return readUint32(data, offset); };

    switch (pid) {
    case 0x0050:
        values.insert(QStringLiteral("PID_LIST"), QVariant::fromValue(uint16List(data, pdl, 2)));
        break;
    case 0x0051:
        // The fixed part of a parameter description takes 20 bytes and the text is whatever
        // follows. With a shorter PDL only the general keys and the raw data are stored.
        if (pdl >= 20) {
            values.insert(QStringLiteral("PID_INFO"), u16(0));
            values.insert(QStringLiteral("PDL Size"), u8(2));
            values.insert(QStringLiteral("Data type"), u8(3));
            values.insert(QStringLiteral("Command class"), u8(4));
            values.insert(QStringLiteral("Type"), u8(5));
            values.insert(QStringLiteral("Unit"), u8(6));
            values.insert(QStringLiteral("Prefix"), u8(7));
            values.insert(QStringLiteral("Min Valid Value"), u32(8));
            values.insert(QStringLiteral("Max Valid Value"), u32(12));
            values.insert(QStringLiteral("Default Value"), u32(16));
            values.insert(QStringLiteral("PID_DESC"), textAt(data, 20, pdl - 20));
        }
        break;
    case 0x0060:
        values.insert(QStringLiteral("RDM version"), u16(0));
        values.insert(QStringLiteral("Device model ID"), u16(2));
        // The category is stored as its display name, so the number itself survives only in the
        // raw data.
        values.insert(QStringLiteral("TYPE"), categoryName(quint16(u16(4))));
        values.insert(QStringLiteral("Software version"), u32(6));
        values.insert(QStringLiteral("DMX_CHANNELS"), u16(10));
        values.insert(QStringLiteral("PERSONALITY_INDEX"), u8(12));
        values.insert(QStringLiteral("PERSONALITY_COUNT"), u8(13));
        values.insert(QStringLiteral("DMX_START_ADDRESS"), u16(14));
        values.insert(QStringLiteral("Sub-device count"), u16(16));
        values.insert(QStringLiteral("Number of sensors"), u8(18));
        break;
    case 0x0080:
        values.insert(QStringLiteral("MODEL_NAME"), textAt(data, 0, pdl));
        break;
    case 0x0081:
        values.insert(QStringLiteral("MANUFACTURER"), textAt(data, 0, pdl));
        break;
    case 0x00E0:
        values.insert(QStringLiteral("PERS_CURRENT"), u8(0));
        values.insert(QStringLiteral("PERS_COUNT"), u8(1));
        break;
    case 0x00E1:
        values.insert(QStringLiteral("PERS_INDEX"), u8(0));
        values.insert(QStringLiteral("PERS_CHANNELS"), u16(1));
        // The text starts after one index byte and two channel bytes. A PDL below 3 gives a length
        // of zero or less, which textAt turns into an empty text.
        values.insert(QStringLiteral("PERS_DESC"), textAt(data, 3, pdl - 3));
        break;
    case 0x00F0:
        // Same key as in the device info reply, so one map filled from both holds the address that
        // was parsed last.
        values.insert(QStringLiteral("DMX_START_ADDRESS"), u16(0));
        break;
    case 0x0120:
        // Each slot entry is 5 bytes long and only its leading 16-bit number is kept: a PDL of 10
        // reads offsets 0 and 5.
        values.insert(QStringLiteral("SLOT_LIST"), QVariant::fromValue(uint16List(data, pdl, 5)));
        break;
    case 0x0121:
        values.insert(QStringLiteral("SLOT_ID"), u16(0));
        values.insert(QStringLiteral("SLOT_DESC"), textAt(data, 2, pdl - 2));
        break;
    default:
        break;
    }

    if (pdl != 0) {
        // Only the parameter bytes that arrived: a PDL past the end must not widen the read.
        values.insert(QStringLiteral("RAW_DATA"), data.toHex(','));
        QString printable;
        printable.reserve(data.size());
        for (const char c : data) {
            const quint8 b = quint8(c);
            // Replaces bytes outside the range with a mark instead of dropping them, so character
            // positions still match byte positions in the data.
            printable.append(b >= 0x20 && b <= 0x7F ? QChar(b) : QChar(u'#'));
        }
        values.insert(QStringLiteral("RAW_DATA_STRING"), printable);
    }

    // The checksum sits directly behind the declared data. When the message is cut short this
    // position lies past its end, readUint16 gives 0 and the size test below refuses the message.
    const qsizetype checksumPos = d + pdl;
    const quint16 read = readUint16(message, checksumPos);
    const quint16 computed = checksum(s == 1, message, checksumPos);
    // A message cut before its checksum is refused even if the missing bytes would match.
    if (message.size() < checksumPos + 2 || read != computed) {
        kmDebug(km::lcRdm) << "Checksum ERROR. Got:" << Qt::hex << read << ", calculated:" << computed;
        return false;
    }
    return true;
}

// Big-endian read in which both bytes must exist, otherwise the result is 0. A caller that must
// tell a missing value from a real zero has to check the size itself.
quint16 RDMCodec::readUint16(const QByteArray &bytes, qsizetype pos)
{
    if (pos < 0 || pos + 2 > bytes.size())
        return 0;
    return quint16(quint8(bytes.at(pos)) << 8 | quint8(bytes.at(pos + 1)));
}

quint32 RDMCodec::readUint32(const QByteArray &bytes, qsizetype pos)
{
    if (pos < 0 || pos + 4 > bytes.size())
        return 0;
    // The upper half is made unsigned before the shift, because shifting a value such as 0x8000 by
    // 16 as an int would run into the sign bit.
    return quint32(readUint16(bytes, pos)) << 16 | readUint16(bytes, pos + 2);
}

// Manufacturer first, then device, giving the 6 bytes in wire order. The default identity 0x7FF8
// and 0x01090709 becomes 7F F8 01 09 07 09.
QByteArray RDMCodec::uidBytes(quint16 manufacturer, quint32 device)
{
    QByteArray out;
    out.reserve(6);
    appendUint16(out, manufacturer);
    appendUint32(out, device);
    return out;
}

QByteArray RDMCodec::uint16Bytes(quint16 value)
{
    QByteArray out;
    appendUint16(out, value);
    return out;
}

QByteArray RDMCodec::uint32Bytes(quint32 value)
{
    QByteArray out;
    appendUint32(out, value);
    return out;
}

// Splits a UID into its two numbers and returns them as 12 upper-case digits, a form that
// uidFromText accepts again. Missing bytes count as 0, so the output arguments are always set.
QString RDMCodec::uidText(const QByteArray &bytes, quint16 &manufacturer, quint32 &device)
{
    manufacturer = quint16(byteAt(bytes, 0) << 8 | byteAt(bytes, 1));
    device = quint32(byteAt(bytes, 2)) << 24 | quint32(byteAt(bytes, 3)) << 16
             | quint32(byteAt(bytes, 4)) << 8 | byteAt(bytes, 5);
    // Zero padding keeps the text at 12 digits: manufacturer 0x1 and device 0x2 give
    // "000100000002".
    return QStringLiteral("%1%2")
        .arg(manufacturer, 4, 16, QLatin1Char('0'))
        .arg(device, 8, 16, QLatin1Char('0'))
        .toUpper();
}

// All ones addresses every RDM device. These digits are lower case while uidText gives upper case,
// so comparing the two as text must ignore case.
QString RDMCodec::broadcastUidText()
{
    return QStringLiteral("ffffffffffff");
}

// Sums the bytes modulo 65536. The flag tells whether the start code is already among the bytes,
// so a message gives the same sum with or without it.
quint16 RDMCodec::checksum(bool startCodeIncluded, const QByteArray &bytes, qsizetype length)
{
    // Without the START code in the bytes its value is added all the same.
    quint16 sum = startCodeIncluded ? 0 : StartCode;
    // Clipping to the buffer lets parseResponse ask for a checksum position past the end of a cut
    // message.
    const qsizetype end = std::min(length, bytes.size());
    for (qsizetype i = 0; i < end; ++i)
        sum = quint16(sum + quint8(bytes.at(i)));
    return sum;
}

// Names the response type byte. Type 1 is RDM's acknowledge timer, with which a device says that
// its answer will come later.
QString RDMCodec::responseTypeName(quint8 type)
{
    switch (type) {
    case 0:
        return QStringLiteral("ACK");
    case 1:
        return QStringLiteral("TIMEOUT");
    case 2:
        return QStringLiteral("NACK");
    case 3:
        return QStringLiteral("OVERFLOW");
    default:
        return QStringLiteral("UNKNOWN");
    }
}

// Codes without a row, such as manufacturer-specific ones, share one fallback name.
QString RDMCodec::categoryName(quint16 category)
{
    return lookUp(categories, category, "Unknown");
}

QString RDMCodec::pidName(quint16 pid)
{
    return lookUp(pids, pid, "");
}
