/*
 * Reads the picture settings of media entries: how a picture fits, which colour is keyed out, the
 * splash and the screen's aspect. The readers return plain structs and report no errors; flags in
 * them tell a setting that was left out from one that was given but not understood. The original
 * text is kept beside the parsed result, and parseSplash reuses readFitSetting for its own fit.
 */
#include "media.h"

#include "hexdigit.h"
#include "json.h"

namespace km {

namespace {

double clampUnit(double value)
{
    return value <= 0 ? 0 : (value >= 1 ? 1 : value);
}

// A trimmed base-10 whole number that fits 32 bits.
bool readWhole(QStringView text, int *out)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok, 10);
    if (ok)
        *out = n;
    return ok;
}

} // namespace

// Ignores case and surrounding spaces. An unknown word returns false and leaves *out untouched, so
// the caller's default survives.
bool parsePictureFit(const QString &text, PictureFit *out)
{
    const QString word = text.trimmed().toLower();
    if (word == QLatin1String("fit"))
        *out = PictureFit::Fit;
    else if (word == QLatin1String("fill"))
        *out = PictureFit::Fill;
    else if (word == QLatin1String("stretch"))
        *out = PictureFit::Stretch;
    else
        return false;
    return true;
}

QString pictureFitName(PictureFit fit)
{
    switch (fit) {
    case PictureFit::Fill:
        return QStringLiteral("fill");
    case PictureFit::Stretch:
        return QStringLiteral("stretch");
    // Covers Fit as well as a value outside the enum.
    default:
        return QStringLiteral("fit");
    }
}

FitSetting readFitSetting(const JsonValue &media)
{
    FitSetting setting;
    const JsonValue &fit = media.value(QStringLiteral("fit"));
    if (!fit.isGiven())
        return setting;
    // Set before the word is checked: an unknown word leaves given true and known false, with the
    // default fit in place.
    setting.given = true;
    setting.text = fit.toString();
    setting.known = parsePictureFit(setting.text, &setting.fit);
    return setting;
}

ChromaKey readChromaKey(const JsonValue &media)
{
    ChromaKey key;
    const JsonValue &colour = media.value(QStringLiteral("key_colour"));
    if (!colour.isGiven())
        return key;
    // Keying counts as enabled once a colour is given, even a malformed one; colourValid tells
    // whether red, green and blue were filled in.
    key.enabled = true;
    key.colourText = colour.toString();
    const QString &text = key.colourText;
    if (text.size() == 7 && text.at(0) == QLatin1Char('#')) {
        int digits[6];
        bool valid = true;
        // Stops at the first bad digit and leaves the rest of the array unset, so digits may be
        // read only when valid is still true.
        for (int i = 0; i < 6 && valid; ++i) {
            digits[i] = hexDigitValue(text.at(i + 1));
            valid = digits[i] >= 0;
        }
        if (valid) {
            // Two hex digits make one channel: #1A80FF gives 1 * 16 + 10 = 26 for red, then 128
            // and 255.
            key.red = digits[0] * 16 + digits[1];
            key.green = digits[2] * 16 + digits[3];
            key.blue = digits[4] * 16 + digits[5];
            key.colourValid = true;
        }
    }
    const JsonValue &tolerance = media.value(QStringLiteral("key_tolerance"));
    if (tolerance.isNumber())
        key.tolerance = clampUnit(tolerance.number);
    const JsonValue &softness = media.value(QStringLiteral("key_softness"));
    if (softness.isNumber())
        key.softness = clampUnit(softness.number);
    return key;
}

Splash parseSplash(const JsonValue &value)
{
    Splash splash;
    if (!value.isObject())
        return splash;
    splash.file = value.value(QStringLiteral("file")).toString();
    // A splash needs a file; without one it stays not present and its other members are ignored.
    if (splash.file.isEmpty())
        return splash;
    splash.present = true;
    splash.loop = value.value(QStringLiteral("loop")).toBool(true);
    // hasFadeMs keeps a given fade of 0 apart from a missing one.
    value.readNumber(QStringLiteral("fade_ms"), &splash.fadeMs, &splash.hasFadeMs);
    splash.fit = readFitSetting(value);
    return splash;
}

ScreenShape parseScreenShape(const JsonValue &value)
{
    ScreenShape shape;
    if (!value.isObject())
        return shape;
    shape.present = true;
    shape.aspectText = value.value(QStringLiteral("aspect")).toString();
    // The parts are views into shape.aspectText, which must not change while they are in use.
    const QList<QStringView> parts = QStringView(shape.aspectText).split(u':');
    int width = 0;
    int height = 0;
    // "16:9" gives 16 and 9, while "16:9:1", "16:0" and "16:x" are refused. Parsing into locals
    // means a half-read pair never reaches the shape.
    if (parts.size() == 2 && readWhole(parts.at(0), &width) && readWhole(parts.at(1), &height) && width > 0
        && height > 0) {
        shape.width = width;
        shape.height = height;
        shape.valid = true;
    }
    return shape;
}

} // namespace km
