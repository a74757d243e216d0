/*
 * Builds messages one byte at a time: a status byte sets how many data bytes to wait for, data
 * bytes collect in a two-byte buffer, and a full buffer is judged by kind and channel before the
 * handler sees it. The kept status and count carry over from byte to byte, so feeding order
 * matters. Both channels and the handler are consulted only when a message completes.
 */
#include "stage/stagemidiparser.h"

#include <utility>

namespace km {

namespace {

int keptChannel(int channel)
{
    return channel >= 1 && channel <= 16 ? channel : 0;
}

} // namespace

int midiDataBytes(quint8 status)
{
    // Ranges go by the high nibble for channel messages: 0xC5 needs one data byte, 0x95 two. A
    // result of 0 makes feedByte forget the status.
    if (status >= 0xC0 && status <= 0xDF)
        return 1;
    if ((status >= 0x80 && status <= 0xBF) || (status >= 0xE0 && status <= 0xEF) || status == 0xF2)
        return 2;
    if (status == 0xF1 || status == 0xF3)
        return 1;
    return 0;
}

StageMidiParser::StageMidiParser(Handler handler)
    : m_handler(std::move(handler))
{
}

void StageMidiParser::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

void StageMidiParser::setControlChannel(int channel)
{
    m_controlChannel = keptChannel(channel);
}

void StageMidiParser::setTriggerChannel(int channel)
{
    m_triggerChannel = keptChannel(channel);
}

void StageMidiParser::feed(QByteArrayView bytes)
{
    for (const char byte : bytes)
        feedByte(quint8(byte));
}

void StageMidiParser::feedByte(quint8 byte)
{
    if (byte > 0xF7)
        return; // real-time: may stand anywhere, even inside SysEx
    if (byte >= 0x80) {
        m_inSysEx = false;
        m_count = 0;
        if (byte == 0xF0) {
            m_inSysEx = true;
            m_status = 0;
        } else if (byte == 0xF7) {
            m_status = 0;
        } else {
            m_status = byte;
            m_needed = midiDataBytes(byte);
            if (m_needed == 0)
                m_status = 0;
        }
        return;
    }
    // With no status in force, a data byte has no meaning and is dropped.
    if (m_inSysEx || m_status == 0)
        return;
    // A non-zero m_status implies m_needed is 1 or 2, which keeps m_count inside m_data.
    m_data[m_count++] = byte;
    if (m_count < m_needed)
        return;
    complete();
    // The status survives, so 90 3C 40 3E 40 yields two note-ons.
    m_count = 0;
    if (m_status >= 0xF0)
        m_status = 0; // running status holds for channel messages only
}

void StageMidiParser::complete()
{
    if (!m_handler || m_status >= 0xF0 || m_controlChannel == 0)
        return;
    StageMidiMessage message;
    // Channels are 0-based on the wire: 0x93 is channel 4.
    message.channel = (m_status & 0x0F) + 1;
    message.onControlChannel = message.channel == m_controlChannel;
    const quint8 second = m_needed == 2 ? m_data[1] : 0;
    switch (m_status & 0xF0) {
    case 0x90:
        if (second == 0)
            return; // a note-on at velocity 0 is a note-off
        message.kind = QStringLiteral("note");
        message.value = second;
        break;
    case 0xB0:
        message.kind = QStringLiteral("cc");
        message.value = second;
        break;
    case 0xC0:
        message.kind = QStringLiteral("pc");
        break;
    default:
        return;
    }
    message.number = m_data[0];
    if (message.onControlChannel || m_triggerChannel == 0 || message.channel == m_triggerChannel)
        m_handler(message);
}

} // namespace km
