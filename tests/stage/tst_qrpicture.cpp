/*
 * Checks the pairing link and its QR picture from the outside: links are compared character for
 * character, and pictures are written to a temporary folder, decoded by the zbarimg tool and
 * compared with the text that went in. The fixed offer built below goes into the links of both
 * checks. The other tests cover pixel sizes, the longest text that fits, and what is left on disk
 * when a write is refused.
 */
#include "kmtest.h"

#include "stage/remote/qrpicture.h"
#include "stage/remote/stagedevices.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

km::StageQrOffer offer(const QString &role = QStringLiteral("operator"))
{
    km::StageQrOffer o;
    o.token = QStringLiteral("AbCdEfGhIjKlMnOpQrStUv");
    o.secret = QStringLiteral("0123456789abcdefghijABCDEFGHIJ-_0123456789a");
    o.role = role;
    return o;
}

// What zbarimg reads back from a picture, as raw UTF-8.
QByteArray readBack(const QString &png)
{
    QProcess zbar;
    // Binary: the bytes as encoded, without zbar guessing a character set.
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("-q"), QStringLiteral("--raw"), QStringLiteral("-Sbinary"), png});
    // waitForFinished() is also false when the program could not start, so the text returned here
    // makes the comparison fail with a readable value.
    if (!zbar.waitForFinished(20000))
        return "zbarimg hung";
    QByteArray out = zbar.readAllStandardOutput();
    // zbarimg ends its output with one newline. Only that one is cut, so a newline belonging to
    // the text would survive.
    if (out.endsWith('\n'))
        out.chop(1);
    return out;
}

int modeOf(const QString &path)
{
    // The mask keeps the nine permission bits and drops the file type. -1 cannot equal a real
    // mode, so a missing file fails the comparison.
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

} // namespace

class TestQrPicture : public QObject {
    Q_OBJECT

private slots:
    void pairingLinks_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("link");
        QTest::newRow("ipv4") << "192.168.1.20" << "Main Stage"
                              << "http://192.168.1.20:7781/r#p=AbCdEfGhIjKlMnOpQrStUv&k=0123456789abcdefghijABCDEFGHIJ-_"
                                 "0123456789a&n=Main%20Stage&r=operator&i=plr-1A2B";
        // An IPv6 host needs brackets to keep its colons apart from the port. In the name, a bare
        // & would start a new item, so &, = and # become %26, %3D and %23.
        QTest::newRow("loopback v6") << "::1" << "A&B=C#D"
                                     << "http://[::1]:7781/r#p=AbCdEfGhIjKlMnOpQrStUv&k=0123456789abcdefghijABCDEFGHIJ-_"
                                        "0123456789a&n=A%26B%3DC%23D&r=operator&i=plr-1A2B";
        // The zone's own % is written %25 inside a URL. The name is encoded from its UTF-8 bytes:
        // ü is C3 BC, hence %C3%BC.
        QTest::newRow("zone") << "fe80::1%eth0" << QString::fromUtf8("Bühne Ø 1")
                              << "http://[fe80::1%25eth0]:7781/r#p=AbCdEfGhIjKlMnOpQrStUv&k=0123456789abcdefghijABCDEFGHIJ"
                                 "-_0123456789a&n=B%C3%BChne%20%C3%98%201&r=operator&i=plr-1A2B";
    }
    void pairingLinks()
    {
        QFETCH(QString, host);
        QFETCH(QString, name);
        QFETCH(QString, link);
        QCOMPARE(km::pairingUrl(host, 7781, offer(), name, QStringLiteral("plr-1A2B")), link);
    }

    // The picture reads back as exactly the link that was built, whatever the name holds.
    void picturesReadBackExactly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("ipv4 link") << km::pairingUrl("10.0.0.7", 7781, offer(), "Main Stage", "plr-1A2B");
        QTest::newRow("loopback v6 link") << km::pairingUrl("::1", 7783, offer("band"), "A&B=C#D", "plr-FFFF");
        QTest::newRow("non-ascii name") << km::pairingUrl("10.0.0.7", 7781, offer(), QString::fromUtf8("Bühne Ø 1 ♫"), "plr-0000");
        QTest::newRow("raw non-ascii text") << QString::fromUtf8("Grüße aus der Bühne ♫");
    }
    void picturesReadBackExactly()
    {
        QFETCH(QString, text);
        if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
            QSKIP("zbarimg (zbar-tools) is not installed");
        QTemporaryDir dir;
        // Neither folder exists yet, so the write has to create both.
        const QString png = dir.filePath(QStringLiteral("deep/folder/pair.png"));
        QString error = QStringLiteral("stale");
        QVERIFY(km::writeQrPng(text, png, 512, &error));
        QVERIFY(error.isEmpty());
        QCOMPARE(QString::fromUtf8(readBack(png)), text);
        QCOMPARE(modeOf(png), 0600);
        const QImage image(png);
        QVERIFY(image.width() <= 512);
        QCOMPARE(image.width(), image.height());
    }

    void sizesFollowTheModules()
    {
        km::QrSymbol symbol;
        QVERIFY(km::qrModules(QString(), &symbol));
        QCOMPARE(symbol.size, 21);
        // Four blank modules on each side make 21 + 8 = 29, and 512 / 29 rounds down to 17 whole
        // pixels a module, so the picture is narrower than asked.
        QImage image = km::qrImage(QString(), 512);
        QCOMPARE(image.width(), 493); // 29 modules of 17 pixels
        QCOMPARE(image.pixel(0, 0), qRgb(255, 255, 255));
        QCOMPARE(image.pixel(4 * 17, 4 * 17), qRgb(0, 0, 0)); // the finder pattern's corner
        // 10 / 29 would round down to zero pixels a module; the floor of one lets the picture
        // exceed the size asked for.
        image = km::qrImage(QStringLiteral("x"), 10);
        QCOMPARE(image.width(), 29); // at least one pixel a module
    }

    void tooLongTextWritesNothing()
    {
        QTemporaryDir dir;
        const QString png = dir.filePath(QStringLiteral("long.png"));
        // One é among 2330 characters gives 2329 + 2 = 2331 bytes, which shows that the limit
        // counts UTF-8 bytes and not characters.
        const QString fits = QString(2331, QLatin1Char('a')).replace(0, 1, QLatin1Char('\xe9')).left(2330); // 2331 bytes
        QCOMPARE(fits.toUtf8().size(), 2331);
        QVERIFY(km::writeQrPng(fits, png, 512));
        QVERIFY(QFile::remove(png));
        const QString tooLong = fits + QLatin1Char('a');
        QCOMPARE(tooLong.toUtf8().size(), 2332);
        QString error;
        QVERIFY(!km::writeQrPng(tooLong, png, 512, &error));
        QCOMPARE(error, QStringLiteral("that text is too long for a QR code"));
        QVERIFY(!QFile::exists(png));
        QVERIFY(km::qrImage(tooLong, 512).isNull());
    }

    // A NUL in the text is encoded whole, not cut where the library's text reader stops.
    void aNulIsNotACut()
    {
        km::QrSymbol withNul;
        km::QrSymbol cut;
        QVERIFY(km::qrModules(QStringLiteral("ab") + QChar(0) + QStringLiteral("cd"), &withNul));
        QVERIFY(km::qrModules(QStringLiteral("ab"), &cut));
        // Both texts fit the smallest symbol, so their sizes would match either way; only the
        // modules can tell them apart.
        QVERIFY(withNul.dark != cut.dark);
    }

    void anExistingPictureIsReplacedWholeOrNotAtAll()
    {
        QTemporaryDir dir;
        const QString png = dir.filePath(QStringLiteral("pair.png"));
        QVERIFY(km::writeQrPng(QStringLiteral("first"), png, 256));
        QFile first(png);
        QVERIFY(first.open(QIODevice::ReadOnly));
        const QByteArray before = first.readAll();
        first.close();
        QString error;
        // Too long to encode, so this write fails while a good picture is already in place.
        QVERIFY(!km::writeQrPng(QString(3000, QLatin1Char('z')), png, 256, &error));
        QFile kept(png);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), before);
        kept.close();
        // A path under a regular file cannot be written: the error is the file's own.
        QVERIFY(!km::writeQrPng(QStringLiteral("x"), png + QStringLiteral("/below.png"), 256, &error));
        QVERIFY(!error.isEmpty());
        // error still held the too-long message from the earlier refusal, so this shows that the
        // second failure replaced it.
        QVERIFY(error != QLatin1String("that text is too long for a QR code"));
        QVERIFY(km::writeQrPng(QStringLiteral("second"), png, 256));
        QFile replaced(png);
        QVERIFY(replaced.open(QIODevice::ReadOnly));
        QVERIFY(replaced.readAll() != before);
        QCOMPARE(modeOf(png), 0600);
    }
};

KM_TEST(TestQrPicture, "tst_qrpicture")
#include "tst_qrpicture.moc"
