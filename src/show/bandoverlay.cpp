/*
 * Turns an overlay setting, either a bare file name or a JSON block, into a BandOverlay, works out
 * its box on the wall and writes it back as JSON text. Without a file, parse stops early;
 * otherwise it replaces each unreadable setting with a fallback and a warning. The name and colour
 * parsers leave their output alone on failure, and the spellings jsonText writes are ones they
 * accept.
 */
#include "bandoverlay.h"

#include "json.h"

#include <QStringList>

#include <cmath>

namespace km {

namespace {

// The leeway is absolute, so values that differ only by rounding, such as 0.1 + 0.2 and 0.3, count
// as equal.
bool near(double a, double b) { return std::fabs(a - b) <= 1e-9; }

// Blanks, hyphens and underscores dropped, the rest lower case; nothing else is trimmed, so a
// tab stays and the name is refused.
QString foldName(const QString &text)
{
    QString folded;
    folded.reserve(text.size());
    for (const QChar c : text) {
        // "Top-Left", "top_left" and "top left" all become "topleft", the one form parsePlacement
        // compares with.
        if (c == QLatin1Char(' ') || c == QLatin1Char('-') || c == QLatin1Char('_'))
            continue;
        folded.append(c.toLower());
    }
    return folded;
}

// %g with six significant digits, as the warnings write numbers.
QString shortNumber(double value) { return QString::number(value, 'g', 6); }

struct NamedColour {
    const char *name;
    KeyColour colour;
};

constexpr NamedColour kColourNames[] = {
    {"black", {0, 0, 0}},     {"white", {255, 255, 255}}, {"red", {255, 0, 0}},     {"green", {0, 255, 0}},
    {"blue", {0, 0, 255}},    {"cyan", {0, 255, 255}},    {"magenta", {255, 0, 255}}, {"yellow", {255, 255, 0}},
};

// Takes lower-case letters only, so parseKeyColour lowers its text first; -1 marks anything that
// is no hex digit.
int hexValue(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        return c.unicode() - 'a' + 10;
    return -1;
}

void warn(QStringList *warnings, const QString &text)
{
    if (warnings)
        warnings->append(text);
}

} // namespace

bool OverlayKey::operator==(const OverlayKey &other) const
{
    return mode == other.mode && colour == other.colour && near(tolerance, other.tolerance)
        && near(softness, other.softness);
}

bool OverlayPlacement::operator==(const OverlayPlacement &other) const
{
    return corner == other.corner && near(sizePercent, other.sizePercent) && near(marginPercent, other.marginPercent);
}

bool BandOverlay::operator==(const BandOverlay &other) const
{
    return file == other.file && key == other.key && placement == other.placement && near(opacity, other.opacity)
        && loop == other.loop;
}

// Compares the folded text with each accepted spelling, so "Green Screen" gives KeyMatte. Unknown
// or empty text returns false with *out unchanged; a null out makes this a mere check of the
// spelling.
bool BandOverlay::parseKeyMode(const QString &text, KeyMode *out)
{
    const QString folded = foldName(text);
    KeyMode mode;
    if (folded == QLatin1String("none") || folded == QLatin1String("off"))
        mode = KeyNone;
    else if (folded == QLatin1String("alpha") || folded == QLatin1String("transparent"))
        mode = KeyAlpha;
    else if (folded == QLatin1String("matte") || folded == QLatin1String("chroma")
             || folded == QLatin1String("chromakey") || folded == QLatin1String("greenscreen"))
        mode = KeyMatte;
    else
        return false;
    if (out)
        *out = mode;
    return true;
}

// Works like parseKeyMode, null out included. Word order counts: "left top" folds to "lefttop" and
// is refused.
bool BandOverlay::parsePlacement(const QString &text, OverlayCorner *out)
{
    const QString folded = foldName(text);
    OverlayCorner corner;
    if (folded == QLatin1String("full") || folded == QLatin1String("fullframe")
        || folded == QLatin1String("fullscreen") || folded == QLatin1String("whole"))
        corner = CornerFullFrame;
    else if (folded == QLatin1String("topleft"))
        corner = CornerTopLeft;
    else if (folded == QLatin1String("topright"))
        corner = CornerTopRight;
    else if (folded == QLatin1String("bottomleft"))
        corner = CornerBottomLeft;
    else if (folded == QLatin1String("bottomright"))
        corner = CornerBottomRight;
    else
        return false;
    if (out)
        *out = corner;
    return true;
}

// Tries the colour names first, then three or six hex digits with or without a leading '#'. The
// ends are trimmed but inner blanks stay, so "ff 00 00" is refused for its eight characters. *out
// is written only on success.
bool BandOverlay::parseKeyColour(const QString &text, KeyColour *out)
{
    QString rest = text.trimmed().toLower();
    if (rest.isEmpty())
        return false;
    for (const NamedColour &named : kColourNames) {
        if (rest == QLatin1String(named.name)) {
            if (out)
                *out = named.colour;
            return true;
        }
    }
    if (rest.startsWith(QLatin1Char('#')))
        rest.remove(0, 1);
    // This check also keeps the loop below within the six entries of digits.
    if (rest.size() != 3 && rest.size() != 6)
        return false;
    int digits[6];
    for (qsizetype i = 0; i < rest.size(); ++i) {
        digits[i] = hexValue(rest.at(i));
        if (digits[i] < 0)
            return false;
    }
    // Six digits pair up: "#1e90ff" gives 1 * 16 + 14 = 30, 9 * 16 + 0 = 144 and 255. A short
    // digit counts as doubled, d * 16 + d = d * 17, so "#0f8" gives 0, 255 and 136, the same as
    // "#00ff88".
    KeyColour colour;
    if (rest.size() == 6)
        colour = {digits[0] * 16 + digits[1], digits[2] * 16 + digits[3], digits[4] * 16 + digits[5]};
    else
        colour = {digits[0] * 17, digits[1] * 17, digits[2] * 17};
    if (out)
        *out = colour;
    return true;
}

QString BandOverlay::keyModeName(int mode)
{
    switch (mode) {
    case KeyNone:
        return QStringLiteral("none");
    case KeyMatte:
        return QStringLiteral("matte");
    default:
        return QStringLiteral("alpha");
    }
}

// The underscores fold away in parsePlacement, so each name reads back as the same placement; an
// unknown number becomes full_frame.
QString BandOverlay::placementName(int corner)
{
    switch (corner) {
    case CornerTopLeft:
        return QStringLiteral("top_left");
    case CornerTopRight:
        return QStringLiteral("top_right");
    case CornerBottomLeft:
        return QStringLiteral("bottom_left");
    case CornerBottomRight:
        return QStringLiteral("bottom_right");
    default:
        return QStringLiteral("full_frame");
    }
}

// Channels from 0 to 255 are padded to two digits, since parseKeyColour takes exactly three or
// six: 0, 255, 136 gives #00FF88.
QString BandOverlay::keyColourText(const KeyColour &colour)
{
    return QString::asprintf("#%02X%02X%02X", unsigned(colour.r), unsigned(colour.g), unsigned(colour.b));
}

QString BandOverlay::describeValue(const JsonValue &value)
{
    switch (value.kind) {
    case JsonValue::Bool:
        return value.boolValue ? QStringLiteral("true") : QStringLiteral("false");
    case JsonValue::Number:
        return shortNumber(value.number);
    case JsonValue::String:
        return value.text;
    case JsonValue::Array:
        return QStringLiteral("a list");
    case JsonValue::Object:
        return QStringLiteral("a block");
    default:
        return QStringLiteral("nothing");
    }
}

// Accepts a number from lowest to highest, both ends included. Anything else gives defaultValue,
// not the nearest bound: a size_percent of 150 becomes 20, not 100. A member that is not given
// does so silently, a wrong one with a warning.
double BandOverlay::readNumberInRange(const JsonValue &block, const QString &member, double defaultValue,
                                      double lowest, double highest, const QString &subject, const QString &label,
                                      QStringList *warnings)
{
    const JsonValue &value = block.value(member);
    if (!value.isGiven())
        return defaultValue;
    if (!value.isNumber()) {
        warn(warnings, QStringLiteral("the overlay for %1 has a %2 that is not a number; using %3")
                           .arg(subject, label, shortNumber(defaultValue)));
        return defaultValue;
    }
    if (value.number >= lowest && value.number <= highest)
        return value.number;
    warn(warnings, QStringLiteral("the overlay for %1 has a %2 of %3, which is outside %4 to %5; using %6")
                       .arg(subject, label, shortNumber(value.number), shortNumber(lowest), shortNumber(highest),
                            shortNumber(defaultValue)));
    return defaultValue;
}

// The bare string form carries only a file, so the other settings keep their initial values. In a
// block the colour is read before the key mode, because the mode can depend on it. An empty file
// in the result means no overlay; warnings may be null.
BandOverlay BandOverlay::parse(const JsonValue &value, const QString &subject, QStringList *warnings)
{
    BandOverlay overlay;
    const QString noFile = QStringLiteral("the overlay for %1 names no file; nothing will sit over the wall").arg(subject);
    if (!value.isGiven())
        return overlay;
    if (value.isString()) {
        overlay.file = value.text.trimmed();
        if (overlay.file.isEmpty())
            warn(warnings, noFile);
        return overlay;
    }
    if (!value.isObject()) {
        warn(warnings, QStringLiteral("the overlay for %1 is neither a file name nor an overlay block; nothing will "
                                      "sit over the wall")
                           .arg(subject));
        return overlay;
    }

    const JsonValue &file = value.value(QStringLiteral("file"));
    if (file.isString())
        overlay.file = file.text.trimmed();
    // A file that is no string, or only blanks, ends here too, so the remaining settings draw no
    // warnings.
    if (overlay.file.isEmpty()) {
        warn(warnings, noFile);
        return overlay;
    }

    // "key_colour" wins whenever the block has it, even as null; "key_color" is read only
    // when it is absent.
    const JsonValue &colour = value.contains(QStringLiteral("key_colour")) ? value.value(QStringLiteral("key_colour"))
                                                                           : value.value(QStringLiteral("key_color"));
    // Set only by a colour that could be read, so an unreadable one does not switch keying on.
    bool namedColour = false;
    if (colour.isGiven()) {
        if (colour.isString() && parseKeyColour(colour.text, &overlay.key.colour))
            namedColour = true;
        else
            warn(warnings, QStringLiteral("the overlay for %1 has a key colour the player cannot read (%2); using %3")
                               .arg(subject, describeValue(colour), keyColourText(overlay.key.colour)));
    }

    const JsonValue &key = value.value(QStringLiteral("key"));
    if (!key.isGiven()) {
        // A colour without a key mode implies matte. A mode that is given stands: "alpha" beside a
        // key colour stays alpha.
        if (namedColour)
            overlay.key.mode = KeyMatte;
    } else if (!key.isString() || !parseKeyMode(key.text, &overlay.key.mode)) {
        warn(warnings, QStringLiteral("the overlay for %1 has a key mode the player does not know (%2); using alpha, "
                                      "which keeps the file's own transparency")
                           .arg(subject, describeValue(key)));
        overlay.key.mode = KeyAlpha;
    }

    overlay.key.tolerance = readNumberInRange(value, QStringLiteral("tolerance"), 0.25, 0, 1, subject,
                                              QStringLiteral("tolerance"), warnings);
    overlay.key.softness = readNumberInRange(value, QStringLiteral("softness"), 0.1, 0, 1, subject,
                                             QStringLiteral("softness"), warnings);
    overlay.opacity = readNumberInRange(value, QStringLiteral("opacity"), 1, 0, 1, subject, QStringLiteral("opacity"),
                                        warnings);
    overlay.placement.sizePercent = readNumberInRange(value, QStringLiteral("size_percent"), 20, 1, 100, subject,
                                                      QStringLiteral("size percentage"), warnings);
    // With 45 as the highest margin, the two sides together leave at least a tenth of the wall's
    // width.
    overlay.placement.marginPercent = readNumberInRange(value, QStringLiteral("margin_percent"), 4, 0, 45, subject,
                                                        QStringLiteral("margin percentage"), warnings);

    const JsonValue &placement = value.value(QStringLiteral("placement"));
    if (placement.isGiven() && (!placement.isString() || !parsePlacement(placement.text, &overlay.placement.corner))) {
        warn(warnings, QStringLiteral("the overlay for %1 sits somewhere the player does not know (%2); filling the "
                                      "whole wall instead")
                           .arg(subject, describeValue(placement)));
        overlay.placement.corner = CornerFullFrame;
    }

    const JsonValue &loop = value.value(QStringLiteral("loop"));
    if (loop.isBool())
        overlay.loop = loop.boolValue;
    else if (loop.isGiven())
        warn(warnings,
             QStringLiteral("the overlay for %1 has a loop setting that is not true or false; looping it").arg(subject));
    return overlay;
}

// Gives the overlay's box in wall coordinates with the picture's proportions kept. On a 1920 x
// 1080 wall, a 400 x 200 picture at 20 percent with margin 4 at the bottom right has margin 76.8,
// width 384 and height 192, so x = 1920 - 76.8 - 384 = 1459.2 and y = 1080 - 76.8 - 192 = 811.2.
// An empty rectangle means there is no corner box: the placement is full frame or the wall has no
// size.
QRectF BandOverlay::rect(const OverlayPlacement &placement, QSize pictureSize, QSize wallSize)
{
    const double wallWidth = wallSize.width();
    const double wallHeight = wallSize.height();
    if (placement.corner == CornerFullFrame || wallWidth <= 0 || wallHeight <= 0)
        return QRectF(0, 0, 0, 0);
    // Bounded again here because a placement need not have come through parse.
    const double share = qBound(1.0, placement.sizePercent, 100.0) / 100.0;
    // The margin is a share of the wall's width on both axes, so it looks even in a corner.
    const double margin = qBound(0.0, placement.marginPercent, 45.0) / 100.0 * wallWidth;
    double width = wallWidth * share;
    // An unknown picture size takes the wall's proportions, which also avoids dividing by zero.
    double height = pictureSize.width() > 0 && pictureSize.height() > 0
        ? width * pictureSize.height() / pictureSize.width()
        : wallHeight * share;
    // The floor of 1 keeps the box positive: margin 45 on a 1920 x 1080 wall is 864, and 1080 -
    // 1728 is below zero.
    const double roomAcross = qMax(wallWidth - 2 * margin, 1.0);
    const double roomDown = qMax(wallHeight - 2 * margin, 1.0);
    // Each step scales both sides by one factor, so the proportions hold, and the second only
    // shrinks, so it cannot undo the first. A 16:9 picture at 100 percent with margin 4 on a 1920
    // x 1080 wall goes from 1920 x 1080 to 1766.4 x 993.6, then to about 1646.9 x 926.4.
    if (width > roomAcross) {
        height *= roomAcross / width;
        width = roomAcross;
    }
    if (height > roomDown) {
        width *= roomDown / height;
        height = roomDown;
    }
    const bool left = placement.corner == CornerTopLeft || placement.corner == CornerBottomLeft;
    const bool top = placement.corner == CornerTopLeft || placement.corner == CornerTopRight;
    // Right and bottom positions depend on the final size, so they are worked out after the
    // shrinking.
    const double x = left ? margin : wallWidth - margin - width;
    const double y = top ? margin : wallHeight - margin - height;
    return QRectF(x, y, width, height);
}

// Writes the key mode every time, so the key_colour line does not turn an alpha overlay into matte
// when parse reads the block.
QString BandOverlay::jsonText(const BandOverlay &overlay)
{
    // Control characters are escaped too, so that any file name gives a block that reads back.
    QString file;
    for (const QChar c : overlay.file) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            file.append(QLatin1Char('\\')).append(c);
        else if (c.unicode() < 0x20)
            file.append(QString::asprintf("\\u%04x", unsigned(c.unicode())));
        else
            file.append(c);
    }
    // Ten digits instead of the six in warnings: a tolerance of 1/3 becomes 0.3333333333, about
    // 3e-11 off, which near still counts as equal.
    const auto number = [](double value) { return QString::number(value, 'g', 10); };
    // Each line fills its own single placeholder, so a "%1" inside a file name is not replaced by
    // a later value.
    const QStringList lines {
        QStringLiteral("{"),
        QStringLiteral("  \"file\": \"%1\",").arg(file),
        QStringLiteral("  \"key\": \"%1\",").arg(keyModeName(overlay.key.mode)),
        QStringLiteral("  \"key_colour\": \"%1\",").arg(keyColourText(overlay.key.colour)),
        QStringLiteral("  \"tolerance\": %1,").arg(number(overlay.key.tolerance)),
        QStringLiteral("  \"softness\": %1,").arg(number(overlay.key.softness)),
        QStringLiteral("  \"opacity\": %1,").arg(number(overlay.opacity)),
        QStringLiteral("  \"placement\": \"%1\",").arg(placementName(overlay.placement.corner)),
        QStringLiteral("  \"size_percent\": %1,").arg(number(overlay.placement.sizePercent)),
        QStringLiteral("  \"margin_percent\": %1,").arg(number(overlay.placement.marginPercent)),
        QStringLiteral("  \"loop\": %1").arg(overlay.loop ? QStringLiteral("true") : QStringLiteral("false")),
        QStringLiteral("}"),
    };
    return lines.join(QLatin1Char('\n'));
}

} // namespace km
