/*
 * Checks the readers for picture fit, chroma key, splash and screen shape. Much of it is about
 * telling three cases apart: a setting that is absent, one that is given but not understood, and a
 * good one. In the middle case the readers keep the text as it was written, while the working
 * value is a default or zero, so a caller can still name the bad setting. The tables hold a JSON
 * object with the expected flags, text and values, and the matching slot parses the object and
 * compares them field by field.
 */
#include "kmtest.h"
#include "modeljson.h"

#include "show/media.h"

#include <QTest>

using km::test::modelJson;

// The bodies follow the class: moc 6.4 misreads raw strings holding "#" inside a class body.
class TestMedia : public QObject {
    Q_OBJECT

private slots:
    void fitSetting_data();
    void fitSetting();
    void pictureFitWords();
    void chromaKey_data();
    void chromaKey();
    void splash();
    void splashWithoutFile_data();
    void splashWithoutFile();
    void screenShape_data();
    void screenShape();
};

void TestMedia::fitSetting_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("fit");
    QTest::addColumn<bool>("given");
    QTest::addColumn<bool>("known");
    QTest::addColumn<QString>("text");
    // The table carries the enum as a plain int, and fitSetting casts the parsed value the same
    // way before comparing.
    const int fit = int(km::PictureFit::Fit);
    const int fill = int(km::PictureFit::Fill);
    const int stretch = int(km::PictureFit::Stretch);
    QTest::newRow("absent") << QByteArray("{}") << fit << false << false << "";
    // Null counts as absent, unlike the number further down, which is given but not known.
    QTest::newRow("null") << QByteArray(R"({"fit": null})") << fit << false << false << "";
    QTest::newRow("capitals") << QByteArray(R"({"fit": "STRETCH"})") << stretch << true << true << "STRETCH";
    // Case and surrounding blanks do not matter for the match, yet the text keeps them. The \t is
    // a JSON escape inside the raw string and a C++ escape in the expected text; both mean a tab.
    QTest::newRow("blanks") << QByteArray(R"({"fit": " Fill\t"})") << fill << true << true << " Fill\t";
    QTest::newRow("fit") << QByteArray(R"({"fit": "fit"})") << fit << true << true << "fit";
    // An unknown word falls back to Fit, so the value alone does not show the mistake; known has
    // to be read as well.
    QTest::newRow("unknown word") << QByteArray(R"({"fit": "letterbox"})") << fit << true << false << "letterbox";
    // A value that is not text leaves the text empty, but it still counts as given.
    QTest::newRow("number") << QByteArray(R"({"fit": 3})") << fit << true << false << "";
    QTest::newRow("empty text") << QByteArray(R"({"fit": ""})") << fit << true << false << "";
}

void TestMedia::fitSetting()
{
    QFETCH(QByteArray, json);
    QFETCH(int, fit);
    QFETCH(bool, given);
    QFETCH(bool, known);
    QFETCH(QString, text);
    const km::FitSetting setting = km::readFitSetting(modelJson(json));
    QCOMPARE(int(setting.fit), fit);
    QCOMPARE(setting.given, given);
    QCOMPARE(setting.known, known);
    QCOMPARE(setting.text, text);
}

void TestMedia::pictureFitWords()
{
    // Starts at Fill because Fit is the usual fallback: if a refusal wrote the default, the next
    // check would see it.
    km::PictureFit fit = km::PictureFit::Fill;
    QVERIFY(!km::parsePictureFit(QStringLiteral("letterbox"), &fit));
    QCOMPARE(int(fit), int(km::PictureFit::Fill)); // untouched on refusal
    QVERIFY(km::parsePictureFit(QStringLiteral("fit"), &fit));
    QCOMPARE(int(fit), int(km::PictureFit::Fit));
    QCOMPARE(km::pictureFitName(km::PictureFit::Fit), QStringLiteral("fit"));
    QCOMPARE(km::pictureFitName(km::PictureFit::Fill), QStringLiteral("fill"));
    QCOMPARE(km::pictureFitName(km::PictureFit::Stretch), QStringLiteral("stretch"));
    // A value outside the enumerators still gets a name, the one of the default.
    QCOMPARE(km::pictureFitName(km::PictureFit(7)), QStringLiteral("fit"));
}

void TestMedia::chromaKey_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("rgb");
    QTest::addColumn<double>("tolerance");
    QTest::addColumn<double>("softness");
    // The colour switches the key on. Without it the tolerance of 0.5 is not read and the default
    // 0.1 stays.
    QTest::newRow("absent, tolerance ignored") << QByteArray(R"({"key_tolerance": 0.5})") << false << false << ""
                                                << "0 255 0" << 0.1 << 0.05;
    QTest::newRow("null") << QByteArray(R"({"key_colour": null, "key_softness": 0.5})") << false << false << ""
                          << "0 255 0" << 0.1 << 0.05;
    // The digit pairs FF, 80 and 01 give 255, 128 and 1. Tolerance 2 is lowered to 1 and softness
    // -1 raised to 0.
    QTest::newRow("valid, clamped tolerance") << QByteArray(R"({"key_colour": "#FF8001", "key_tolerance": 2, "key_softness": -1})")
                                              << true << true << "#FF8001" << "255 128 1" << 1.0 << 0.0;
    QTest::newRow("lower case") << QByteArray(R"({"key_colour": "#0a0b0c", "key_softness": 0.3})") << true << true
                                << "#0a0b0c" << "10 11 12" << 0.1 << 0.3;
    // A bad colour leaves the key enabled and the tolerance is still read. The green here is the
    // default, which happens to equal what #0f0 would mean in short form, so the valid flag is
    // what shows the refusal.
    QTest::newRow("three digits") << QByteArray(R"({"key_colour": "#0f0", "key_tolerance": 0.4})") << true << false
                                  << "#0f0" << "0 255 0" << 0.4 << 0.05;
    // Seven characters, as many as a good colour has, so a check of the length alone would let it
    // through.
    QTest::newRow("no mark") << QByteArray(R"({"key_colour": "00ff000"})") << true << false << "00ff000" << "0 255 0"
                             << 0.1 << 0.05;
    QTest::newRow("bad digit") << QByteArray(R"({"key_colour": "#00ff0g"})") << true << false << "#00ff0g"
                               << "0 255 0" << 0.1 << 0.05;
    // Unlike the fit word, a colour is matched exactly as written, blanks included.
    QTest::newRow("blanks not trimmed") << QByteArray(R"({"key_colour": " #00ff00"})") << true << false << " #00ff00"
                                        << "0 255 0" << 0.1 << 0.05;
    // The colour is given but is not text, so the key is on and not valid. The tolerance is text
    // and therefore ignored.
    QTest::newRow("number") << QByteArray(R"({"key_colour": 255, "key_tolerance": "0.5"})") << true << false << ""
                            << "0 255 0" << 0.1 << 0.05;
}

void TestMedia::chromaKey()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, enabled);
    QFETCH(bool, valid);
    QFETCH(QString, text);
    QFETCH(QString, rgb);
    QFETCH(double, tolerance);
    QFETCH(double, softness);
    const km::ChromaKey key = km::readChromaKey(modelJson(json));
    QCOMPARE(key.enabled, enabled);
    QCOMPARE(key.colourValid, valid);
    QCOMPARE(key.colourText, text);
    QCOMPARE(QStringLiteral("%1 %2 %3").arg(key.red).arg(key.green).arg(key.blue), rgb);
    // QCOMPARE allows doubles a small relative difference. Next to an expected 0 that allowance is
    // nothing, so a clamped softness must be exactly 0.
    QCOMPARE(key.tolerance, tolerance);
    QCOMPARE(key.softness, softness);
}

void TestMedia::splash()
{
    km::Splash s = km::parseSplash(modelJson(R"({"file": "assets/splash.png", "fade_ms": -200, "fit": "fill"})"));
    QVERIFY(s.present);
    QCOMPARE(s.file, QStringLiteral("assets/splash.png"));
    QVERIFY(s.loop); // loops unless told otherwise
    QVERIFY(s.hasFadeMs);
    QCOMPARE(s.fadeMs, -200.0); // stored as read
    QCOMPARE(int(s.fit.fit), int(km::PictureFit::Fill));

    // The whole value is replaced, so hasFadeMs, true a moment ago, must come out false from this
    // parse: "5" is text and not a number.
    s = km::parseSplash(modelJson(R"({"file": "assets/splash.png", "loop": false, "fade_ms": "5"})"));
    QVERIFY(!s.loop);
    QVERIFY(!s.hasFadeMs);
}

void TestMedia::splashWithoutFile_data()
{
    QTest::addColumn<QByteArray>("json");
    // A splash without a usable file is no splash, and its other members are not read: loop stays
    // true although the row says false, and neither fade nor fit counts as given.
    QTest::newRow("empty file") << QByteArray(R"({"file": "", "loop": false, "fade_ms": 5, "fit": "fill"})");
    QTest::newRow("file not text") << QByteArray(R"({"file": 3, "loop": false})");
    // The bare path is not accepted as a short form of the object.
    QTest::newRow("not an object") << QByteArray(R"("assets/splash.png")");
}

void TestMedia::splashWithoutFile()
{
    QFETCH(QByteArray, json);
    const km::Splash s = km::parseSplash(modelJson(json));
    QVERIFY(!s.present);
    QVERIFY(s.file.isEmpty());
    QVERIFY(s.loop);
    QVERIFY(!s.hasFadeMs);
    QVERIFY(!s.fit.given);
}

void TestMedia::screenShape_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("16:9") << QByteArray(R"({"aspect": "16:9"})") << true << true << "16:9" << 16 << 9;
    // Blanks around the numbers are accepted, and the text keeps them.
    QTest::newRow("blanks") << QByteArray(R"({"aspect": "4 : 3"})") << true << true << "4 : 3" << 4 << 3;
    QTest::newRow("three parts") << QByteArray(R"({"aspect": "16:9:1"})") << true << false << "16:9:1" << 0 << 0;
    QTest::newRow("slash") << QByteArray(R"({"aspect": "16/9"})") << true << false << "16/9" << 0 << 0;
    QTest::newRow("zero") << QByteArray(R"({"aspect": "0:9"})") << true << false << "0:9" << 0 << 0;
    QTest::newRow("negative") << QByteArray(R"({"aspect": "-4:3"})") << true << false << "-4:3" << 0 << 0;
    // One good part is not kept by itself: width and height are both 0 whenever the shape is
    // refused, so 16 does not show up here.
    QTest::newRow("empty part") << QByteArray(R"({"aspect": "16:"})") << true << false << "16:" << 0 << 0;
    QTest::newRow("fraction") << QByteArray(R"({"aspect": "1.5:1"})") << true << false << "1.5:1" << 0 << 0;
    // 4294967312 is 2^32 + 16. Cut to 32 bits it would pass as a good 16:9, so the range has to be
    // checked before the number is narrowed.
    QTest::newRow("beyond 32 bits") << QByteArray(R"({"aspect": "4294967312:9"})") << true << false
                                    << "4294967312:9" << 0 << 0;
    // An object counts as present even without an aspect, while the bare text in the last row does
    // not, though it reads like a good ratio.
    QTest::newRow("empty object") << QByteArray("{}") << true << false << "" << 0 << 0;
    QTest::newRow("aspect number") << QByteArray(R"({"aspect": 1.77})") << true << false << "" << 0 << 0;
    QTest::newRow("not an object") << QByteArray(R"("16:9")") << false << false << "" << 0 << 0;
}

void TestMedia::screenShape()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, present);
    QFETCH(bool, valid);
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(int, height);
    const km::ScreenShape shape = km::parseScreenShape(modelJson(json));
    QCOMPARE(shape.present, present);
    QCOMPARE(shape.valid, valid);
    QCOMPARE(shape.aspectText, text);
    QCOMPARE(shape.width, width);
    QCOMPARE(shape.height, height);
}

// Must stay together with the moc include after it, which supplies the meta-object for the class
// above.
KM_TEST(TestMedia, "tst_media")
#include "tst_media.moc"
