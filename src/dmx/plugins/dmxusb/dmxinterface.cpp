/*
 * Keeps an adapter's identity as given at construction, screens USB ids, and loads or stores the
 * two per-adapter maps in the application's settings. Each map is read and written whole and
 * nothing is cached here, so a caller that changes one entry reads the map, changes it and stores
 * all of it back.
 */
#include "dmxinterface.h"

#include <QSettings>

namespace {

const char kTypeMapKey[] = "ldxftdi/typemap";
const char kFrequencyMapKey[] = "ldxftdi/freqmap";

QVariantMap readMap(const char *key)
{
    const QVariant value = QSettings().value(QLatin1String(key));
    if (!value.isValid() || !value.canConvert<QVariantMap>())
        return {};
    return value.toMap();
}

void storeMap(const char *key, const QVariantMap &map)
{
    QSettings().setValue(QLatin1String(key), map);
}

} // namespace

DMXInterface::DMXInterface(const QString &serial, const QString &name, const QString &vendor, quint16 vendorId,
                           quint16 productId, quint32 id)
    : m_serial(serial), m_name(name), m_vendor(vendor), m_vendorId(vendorId), m_productId(productId), m_id(id)
{
}

DMXInterface::~DMXInterface() = default;

bool DMXInterface::isKnownDevice(quint16 vendorId, quint16 productId)
{
    static constexpr quint16 vendors[] = {0x0403, 0x03EB, 0x04D8, 0x1FC9};
    static constexpr quint16 products[] = {0x0000, 0x0094, 0x2018, 0x6001, 0x6010, 0x6011, 0xC850, 0xFA63};
    bool vendorKnown = false;
    for (quint16 v : vendors)
        vendorKnown = vendorKnown || v == vendorId;
    bool productKnown = false;
    for (quint16 p : products)
        productKnown = productKnown || p == productId;
    // 0x0403 with 0x6001 passes and so does 0x1FC9 with 0x6001; 0x0403 with 0x6002 does not.
    return vendorKnown && productKnown;
}

bool DMXInterface::matches(const QString &serial, const QString &name, const QString &vendor) const
{
    // All three must be equal, case included; two adapters without a serial number match when name
    // and vendor agree.
    return serial == m_serial && name == m_name && vendor == m_vendor;
}

QVariantMap DMXInterface::typeMap()
{
    return readMap(kTypeMapKey);
}

void DMXInterface::storeTypeMap(const QVariantMap &map)
{
    storeMap(kTypeMapKey, map);
}

QVariantMap DMXInterface::frequencyMap()
{
    return readMap(kFrequencyMapKey);
}

void DMXInterface::storeFrequencyMap(const QVariantMap &map)
{
    storeMap(kFrequencyMapKey, map);
}
