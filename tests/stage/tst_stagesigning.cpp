/*
 * Checks the signing helpers in km against published vectors and hand-worked values, so a change
 * in their output bytes shows up here. Qt Test calls the private slots of one class in turn; where
 * a slot has a partner ending in _data, that partner fills a table first and the slot then runs
 * once per row. Expected bytes are mostly written as hex text, and binary inputs come from two
 * small file-local helpers. The slots keep no shared state, so they can run alone or in another
 * order.
 */
#include "kmtest.h"

#include "stage/remote/stagesigning.h"

#include <QTest>

namespace {

QByteArray hex(const char *text)
{
    // fromHex skips characters that are not hex digits, so a typing slip in a vector yields
    // different or fewer bytes instead of an error.
    return QByteArray::fromHex(text);
}

// The upper bound is an int and is excluded, so run(0xb0, 0x100) can end with byte 0xff, while
// run(1, 26) gives the 25 bytes 0x01 to 0x19.
QByteArray run(int from, int to) // bytes from..to-1
{
    QByteArray out;
    for (int b = from; b < to; ++b)
        out += char(b);
    return out;
}

} // namespace

// Qt Test finds tests and their tables by slot name, so renaming a test means renaming its _data
// slot too.
class TestStageSigning : public QObject {
    Q_OBJECT

private slots:
    // RFC 4231 test cases 1-4, 6 and 7 (case 5 is a truncated output).
    void hmacMatchesTheRfcVectors_data()
    {
        // The column names and types must match the QFETCH calls in the test, which look values up
        // by name at run time.
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("mac");
        QTest::newRow("1") << QByteArray(20, '\x0b') << QByteArray("Hi There")
                           << QByteArray("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
        QTest::newRow("2") << QByteArray("Jefe") << QByteArray("what do ya want for nothing?")
                           << QByteArray("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
        QTest::newRow("3") << QByteArray(20, '\xaa') << QByteArray(50, '\xdd')
                           << QByteArray("773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe");
        QTest::newRow("4") << run(1, 26) << QByteArray(50, '\xcd')
                           << QByteArray("82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b");
        // 131 bytes exceed SHA-256's 64-byte block, so HMAC hashes the key down to 32 bytes first;
        // the shorter keys above are zero-padded instead.
        QTest::newRow("6") << QByteArray(131, '\xaa')
                           << QByteArray("Test Using Larger Than Block-Size Key - Hash Key First")
                           << QByteArray("60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
        QTest::newRow("7") << QByteArray(131, '\xaa')
                           << QByteArray("This is a test using a larger than block-size key and a larger than block-size "
                                         "data. The key needs to be hashed before being used by the HMAC algorithm.")
                           << QByteArray("9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2");
    }
    void hmacMatchesTheRfcVectors()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, mac);
        // toHex writes lower-case digits, so the expected values in the table must be lower case
        // as well.
        QCOMPARE(km::hmacSha256(key, data).toHex(), mac);
        // The hex form keys with the text's UTF-8 bytes: the same for an ASCII key.
        if (key == "Jefe")
            QCOMPARE(km::hmacSha256Hex(QStringLiteral("Jefe"), data), QString::fromLatin1(mac));
    }

    // RFC 5869 test cases 1-3 (case 3: no salt, no info).
    void hkdfMatchesTheRfcVectors_data()
    {
        QTest::addColumn<QByteArray>("ikm");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<int>("length");
        QTest::addColumn<QByteArray>("okm");
        // 42 bytes need two 32-byte HMAC blocks, the second cut to 10 bytes; row 2 needs three,
        // with 18 bytes taken from the last.
        QTest::newRow("1") << QByteArray(22, '\x0b') << run(0, 13) << run(0xf0, 0xfa) << 42
                           << QByteArray("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
        QTest::newRow("2") << run(0, 0x50) << run(0x60, 0xb0) << run(0xb0, 0x100) << 82
                           << QByteArray("b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac782727"
                                         "1cb41c65e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87");
        // With an empty salt, HKDF keys its extract step with 32 zero bytes, so this row checks
        // that an empty argument is accepted.
        QTest::newRow("3") << QByteArray(22, '\x0b') << QByteArray() << QByteArray() << 42
                           << QByteArray("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
    }
    void hkdfMatchesTheRfcVectors()
    {
        QFETCH(QByteArray, ikm);
        QFETCH(QByteArray, salt);
        QFETCH(QByteArray, info);
        QFETCH(int, length);
        QFETCH(QByteArray, okm);
        QCOMPARE(km::hkdfSha256(ikm, salt, info, length).toHex(), okm);
    }

    // HKDF numbers its blocks with one byte starting at 1, which caps the output at 255 * 32 =
    // 8160 bytes. Both that limit and one byte past it are tried, and a refusal is an empty
    // result.
    void hkdfRefusesLengthsOutsideItsRange()
    {
        QVERIFY(km::hkdfSha256("k", "s", "i", 0).isEmpty());
        QVERIFY(km::hkdfSha256("k", "s", "i", 8161).isEmpty());
        QCOMPARE(km::hkdfSha256("k", "s", "i", 8160).size(), 8160);
        // A shorter output is the start of a longer one.
        QCOMPARE(km::hkdfSha256("k", "s", "i", 43), km::hkdfSha256("k", "s", "i", 64).left(43));
    }

    // RFC 7748 section 5.2 (first vector) and section 6.1 (Alice and Bob).
    void x25519MatchesTheRfcVectors()
    {
        QCOMPARE(km::x25519Shared(hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                                  hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"))
                     .toHex(),
                 QByteArray("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"));
        const QByteArray alice = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
        const QByteArray bob = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
        QCOMPARE(km::x25519PublicKey(alice).toHex(),
                 QByteArray("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
        QCOMPARE(km::x25519PublicKey(bob).toHex(),
                 QByteArray("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
        // Each side combines its own private key with the other's public key, and both must arrive
        // at this one value.
        const QByteArray shared("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
        QCOMPARE(km::x25519Shared(alice, km::x25519PublicKey(bob)).toHex(), shared);
        QCOMPARE(km::x25519Shared(bob, km::x25519PublicKey(alice)).toHex(), shared);
    }

    void x25519RefusesWrongSizesAndLowOrderPoints()
    {
        QVERIFY(km::x25519PublicKey(QByteArray(31, 'a')).isEmpty());
        // One argument is wrong at a time: here the private key is a byte short, in the next check
        // the peer's key is a byte long.
        QVERIFY(km::x25519Shared(QByteArray(31, 'a'), QByteArray(32, 'b')).isEmpty());
        QVERIFY(km::x25519Shared(QByteArray(32, 'a'), QByteArray(33, 'b')).isEmpty());
        // X25519 clears the low three bits of the private key, making it a multiple of 8, so a
        // point of low order gives zero whichever key is drawn. A random key is therefore enough
        // here.
        QVERIFY(km::x25519Shared(km::newPrivateKey(), QByteArray(32, '\0')).isEmpty());
        // The point of order 8 that also gives an all-zero secret.
        QVERIFY(km::x25519Shared(km::newPrivateKey(), hex("e0e6f96c85db249d9f3abe1e0ab5503646639fc15e486abbdafef1641553875e"))
                    .isEmpty());
    }

    // The signed texts, byte for byte.
    void canonicalTextsAreExact()
    {
        // The method is upper-cased, and an empty body still leaves the newline that ends the
        // number's line.
        QCOMPARE(km::canonicalHttp("get", "/api/state", QStringLiteral("dev-1A2B"), 5, QByteArray()),
                 QByteArray("kmstage1\nGET\n/api/state\ndev-1A2B\n5\n"));
        // The query stays in the path as written, with %20 not decoded, and the body comes last
        // with no newline added.
        QCOMPARE(km::canonicalHttp("POST", "/api/log?since=3&x=%20", QStringLiteral("dev-1A2B"), -7, "{\"a\":1}"),
                 QByteArray("kmstage1\nPOST\n/api/log?since=3&x=%20\ndev-1A2B\n-7\n{\"a\":1}"));
        // The word ws stands where the HTTP form has method and path, which keeps the two kinds of
        // text apart.
        QCOMPARE(km::canonicalWs(QStringLiteral("dev-1A2B"), 12, "{}"), QByteArray("kmstage1\nws\ndev-1A2B\n12\n{}"));
        // The largest signed 64-bit number must print in full, and the id is encoded as UTF-8, so
        // U+00E9 becomes the bytes c3 a9.
        QCOMPARE(km::canonicalWs(QStringLiteral("dev-\u00e9"), 9223372036854775807LL, QByteArray()),
                 QByteArray("kmstage1\nws\ndev-\xc3\xa9\n9223372036854775807\n"));
    }

    void base64UrlRoundTripsAndRefusesOtherAlphabets_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("padding") << QStringLiteral("QQ==") << false;
        QTest::newRow("plus") << QStringLiteral("a+b_") << false;
        QTest::newRow("slash") << QStringLiteral("a/b-") << false;
        QTest::newRow("blank") << QStringLiteral("QU JD") << false;
        // One character carries only 6 bits, too few for a byte; two carry 12, so QQ decodes to
        // the single byte 0x41.
        QTest::newRow("one character") << QStringLiteral("Q") << false;
        QTest::newRow("two characters") << QStringLiteral("QQ") << true;
        QTest::newRow("url alphabet") << QStringLiteral("-_-_") << true;
    }
    void base64UrlRoundTripsAndRefusesOtherAlphabets()
    {
        QFETCH(QString, text);
        QFETCH(bool, decodes);
        // An empty result is the sign of refusal, which is why the empty text counts as not
        // decoding.
        QCOMPARE(!km::base64UrlDecode(text).isEmpty(), decodes);
    }

    void secretsTokensAndShapes()
    {
        const QString secret = km::newDeviceSecret();
        // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without
        // padding.
        QCOMPARE(secret.size(), 43);
        QVERIFY(km::isBase64Url(secret));
        QCOMPARE(km::base64UrlDecode(secret).size(), 32);
        QCOMPARE(km::newPairToken().size(), 22);
        QVERIFY(km::newDeviceSecret() != secret);
        // The shape check wants exactly 43 characters of the alphabet: one fewer, one more, or a
        // padding sign in the last place all fail.
        QVERIFY(!km::isBase64Url(secret.left(42)));
        QVERIFY(!km::isBase64Url(secret + QLatin1Char('A')));
        QVERIFY(!km::isBase64Url(secret.left(42) + QLatin1Char('=')));
        // The bits of fb ff split into 62, 63 and, after two zero bits are added, 60, which are
        // '-', '_' and '8'.
        QCOMPARE(km::base64UrlEncode(QByteArray("\xfb\xff", 2)), QByteArray("-_8"));
        QVERIFY(km::randomBytes(0).isEmpty());
        QVERIFY(km::randomBytes(-3).isEmpty());
        QCOMPARE(km::randomBytes(5).size(), 5);
    }

    void pinsCoverTheWholeRange()
    {
        QCOMPARE(km::pinFromDraw(0), QStringLiteral("000000"));
        // The draw is scaled, not reduced by remainder: 4294967295 * 1000000 / 2^32 rounds down to
        // 999999, whereas a remainder would give 967295.
        QCOMPARE(km::pinFromDraw(4294967295u), QStringLiteral("999999"));
        QCOMPARE(km::pinFromDraw(2147483648u), QStringLiteral("500000"));
        // Random draws can't be relied on to reach the ends of the range, so this loop checks only
        // the form; a small number must keep its leading zeros to have six characters.
        for (int i = 0; i < 50; ++i) {
            const QString pin = km::makePin();
            QCOMPARE(pin.size(), 6);
            QVERIFY(pin.toInt() >= 0 && pin.toInt() <= 999999);
        }
    }

    void equalConstantTimeComparesWholeTexts()
    {
        QVERIFY(km::equalConstantTime(QString(), QString()));
        QVERIFY(km::equalConstantTime(QStringLiteral("abc"), QStringLiteral("abc")));
        // A prefix must not count as equal, whichever side is the shorter one; the pair after
        // these differs only in its last character.
        QVERIFY(!km::equalConstantTime(QStringLiteral("abc"), QStringLiteral("abcd")));
        QVERIFY(!km::equalConstantTime(QStringLiteral("abcd"), QStringLiteral("abc")));
        QVERIFY(!km::equalConstantTime(QStringLiteral("abcd"), QStringLiteral("abce")));
        QVERIFY(!km::equalConstantTime(QString(), QStringLiteral("a")));
    }
};

// The class carries Q_OBJECT inside a .cpp file, so the moc output has to be included below, after
// the class is defined.
KM_TEST(TestStageSigning, "tst_stagesigning")
#include "tst_stagesigning.moc"
