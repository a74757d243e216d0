// Feeds arbitrary datagrams to every Art-Net and RDM reader: the packet parsers, the RDM
// response and discovery decoders, and a controller's dispatch with an input universe open.

#include "dmx/plugins/artnet/artnetcontroller.h"
#include "dmx/plugins/artnet/artnetpacketcodec.h"
#include "dmx/plugins/rdmcodec.h"

#include <QByteArray>
#include <QHostAddress>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

ArtNetController &controller()
{
    // No socket: replies fail to send, which the controller must survive too.
    static ArtNetController *made = [] {
        QNetworkAddressEntry entry;
        entry.setIp(QHostAddress(QStringLiteral("10.0.0.5")));
        entry.setNetmask(QHostAddress(QStringLiteral("255.255.255.0")));
        auto *c = new ArtNetController(QNetworkInterface(), entry, {}, 0);
        c->addUniverse(0, ArtNetController::Input);
        c->addUniverse(0x125, ArtNetController::Input);
        return c;
    }();
    return *made;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quiet);
    controller();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // A view on libFuzzer's own buffer, which is exactly size bytes: any read past it is caught.
    const QByteArray datagram = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));

    quint16 opCode = 0;
    ArtNetPacketCodec::checkHeader(datagram, opCode);
    int portAddress = 0;
    QByteArray dmx;
    ArtNetPacketCodec::parseDmx(datagram, portAddress, dmx);
    ArtNetNodeInfo node;
    ArtNetPacketCodec::parsePollReply(datagram, node);
    QVariantMap values;
    ArtNetPacketCodec::parseTodData(datagram, portAddress, values);
    ArtNetPacketCodec::parseRdm(datagram, portAddress, values);

    RDMCodec rdm;
    QVariantMap response;
    rdm.parseResponse(datagram, response);
    rdm.decodeDiscoveryReply(datagram, response);

    controller().handlePacket(datagram, QHostAddress(QStringLiteral("10.0.0.7")));
    return 0;
}
