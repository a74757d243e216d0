/*
 * Drives an adapter by writing each command straight to the port, with port(0).frame as the record
 * of the channel values whose writes succeeded. Opening stops the adapter, sets the channel count
 * and starts it; writeUniverse then compares incoming data with the record and sends just the
 * differences. After forgetAdapterState the next open replays the record.
 */
#include "usbdmxlegacy.h"

#include "dmxinterface.h"

namespace {

constexpr int kDefaultFrequency = 40;
constexpr int kUniverseBytes = 512;
constexpr int kChannelCount = 511;

QByteArray bytesOf(std::initializer_list<char> list)
{
    return QByteArray(list.begin(), qsizetype(list.size()));
}

} // namespace

UsbdmxLegacy::UsbdmxLegacy(DMXInterface *interface, quint32 outputLine)
    : DMXUSBWidget(interface, outputLine, kDefaultFrequency)
{
    setPortFlags({DMX | OutputPort});
}

UsbdmxLegacy::~UsbdmxLegacy()
{
    sendStop();
    DMXUSBWidget::close(outputBase(), false);
}

bool UsbdmxLegacy::open(quint32 line, bool)
{
    if (!DMXUSBWidget::open(line, false))
        return false;
    sendStop();
    sendChannelCount(kChannelCount);
    const bool started = sendStart();
    if (m_resend) {
        m_resend = false;
        const QByteArray &held = port(0).frame;
        for (qsizetype i = 0; i < held.size(); ++i) {
            // Zeros are skipped: the replay counts on a newly plugged adapter holding every
            // channel at zero.
            if (held.at(i) != '\0')
                sendChannel(uint(i), uchar(held.at(i)));
        }
    }
    return started;
}

bool UsbdmxLegacy::close(quint32 line, bool)
{
    sendStop();
    return DMXUSBWidget::close(line, false);
}

QString UsbdmxLegacy::extraInfo() const
{
    QString info = QStringLiteral("<P>");
    info += QStringLiteral("<B>") + tr("Protocol") + QStringLiteral(":</B> ") + QStringLiteral("Legacy USB-DMX")
        + QStringLiteral(" (") + tr("Output") + QStringLiteral(")");
    info += QStringLiteral("<BR>") + QStringLiteral("<B>%1:</B> %2").arg(tr("Serial number"), serial());
    info += QStringLiteral("</P>");
    return info;
}

bool UsbdmxLegacy::writeUniverse(quint32, quint32, const QByteArray &data, bool dataChanged)
{
    if (!isOpen())
        return false;
    QByteArray &frame = port(0).frame;
    // With no record yet, one of 512 zeros is made, so the comparison below sends only channels
    // above zero. The count and start commands go out again ahead of them.
    if (frame.isEmpty()) {
        frame = QByteArray(kUniverseBytes, '\0');
        sendChannelCount(kChannelCount);
        sendStart();
    }
    if (!dataChanged)
        return true;
    bool result = true;
    // Data shorter than a universe leaves the remaining channels as they were.
    const qsizetype count = qMin<qsizetype>(data.size(), kUniverseBytes);
    for (qsizetype i = 0; i < count; ++i) {
        if (data.at(i) == frame.at(i))
            continue;
        // The record moves on only when the write succeeds, so a refused channel still differs and
        // is tried again with the next frame flagged as changed.
        if (sendChannel(uint(i), uchar(data.at(i))))
            frame[i] = data.at(i);
        else
            result = false;
    }
    return result;
}

bool UsbdmxLegacy::sendStop()
{
    return dmxInterface()->write(QByteArray(1, 'F'));
}

bool UsbdmxLegacy::sendStart()
{
    return dmxInterface()->write(QByteArray(1, 'D'));
}

bool UsbdmxLegacy::sendChannelCount(int count)
{
    // One byte holds 0 to 255, so the letter carries the ninth bit: 255 goes out as 'N', 255 and
    // 511 as 'O', 255.
    const int clamped = qBound(0, count, kChannelCount);
    if (clamped < 256)
        return dmxInterface()->write(bytesOf({'N', char(clamped)}));
    return dmxInterface()->write(bytesOf({'O', char(clamped - 256)}));
}

bool UsbdmxLegacy::sendChannel(uint channel, uchar value)
{
    if (channel > 511)
        return false;
    // The same split as for the count: channel 300 goes out as 'I', 44 and the value.
    if (channel < 256)
        return dmxInterface()->write(bytesOf({'H', char(channel), char(value)}));
    return dmxInterface()->write(bytesOf({'I', char(channel - 256), char(value)}));
}
