#include "kmtest.h"

#include "ui/uicore/venue.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace km;

namespace {

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// Every test here works below a temporary XDG_CONFIG_HOME, never the real per-user folder.
class TestVenueBook : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void noFileGivesTheDefaultVenue();
    void defaultGoesFirstAndTonightStays();

private:
    QTemporaryDir m_config;
    QByteArray m_savedConfigHome;
};

void TestVenueBook::initTestCase()
{
    QVERIFY(m_config.isValid());
    m_savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
}

void TestVenueBook::cleanupTestCase() { qputenv("XDG_CONFIG_HOME", m_savedConfigHome); }

void TestVenueBook::noFileGivesTheDefaultVenue()
{
    QVERIFY(venuesPath().startsWith(m_config.path() + QLatin1Char('/')));
    QCOMPARE(venuesPath(), QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + "/venues.json");
    QStringList warnings;
    const VenueBook book = loadVenueBook(QString(), &warnings);
    QVERIFY(warnings.isEmpty());
    QCOMPARE(book.venues.size(), size_t(1));
    QCOMPARE(book.venues.front().venueId, QStringLiteral("default"));
    QCOMPARE(book.venues.front().name, QStringLiteral("Default"));
    QCOMPARE(book.tonight, QStringLiteral("default"));
}

void TestVenueBook::defaultGoesFirstAndTonightStays()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("venues.json"));
    QVERIFY(writeBytes(path, R"({"tonight": "club", "venues": [{"venue_id": "club", "name": "The Club"}]})"));
    QStringList warnings;
    const VenueBook book = loadVenueBook(path, &warnings);
    QVERIFY(warnings.isEmpty());
    QCOMPARE(book.venues.size(), size_t(2));
    QCOMPARE(book.venues.at(0).venueId, QStringLiteral("default"));
    QCOMPARE(book.venues.at(1).venueId, QStringLiteral("club"));
    QCOMPARE(book.venues.at(1).name, QStringLiteral("The Club"));
    QCOMPARE(book.tonight, QStringLiteral("club"));
}

KM_TEST(TestVenueBook, "tst_venuebook")
#include "tst_venuebook.moc"
