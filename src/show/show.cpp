/*
 * Builds the whole Show from the root JSON value, handing each section to its own parser and
 * reading the trigger channel and the variants itself. Nothing is reported here: unusable parts
 * are dropped or left at defaults, with flags such as triggerChannelGiven kept so that a later
 * check can name them. isAssetsPath stands apart and judges a path by its text alone, without
 * touching the disk.
 */
#include "show.h"

#include "json.h"

namespace km {

namespace {

// Bands left without a usable pair are omitted, so a band found in the result has at least one
// replacement.
QHash<QString, QHash<QString, QString>> readVariants(const JsonValue &value)
{
    QHash<QString, QHash<QString, QString>> variants;
    if (!value.isObject())
        return variants;
    for (const JsonMember &band : value.members) {
        if (band.key.isEmpty() || !band.value.isObject())
            continue;
        QHash<QString, QString> paths;
        for (const JsonMember &path : band.value.members) {
            if (!path.key.isEmpty() && path.value.isString() && !path.value.text.isEmpty())
                paths.insert(path.key, path.value.text);
        }
        if (!paths.isEmpty())
            variants.insert(band.key, std::move(paths));
    }
    return variants;
}

} // namespace

Show parseShow(const JsonValue &root)
{
    Show show;
    const JsonValue &channel = root.value(QStringLiteral("trigger_map")).value(QStringLiteral("trigger_channel"));
    if (channel.isGiven()) {
        // Set before the value is judged: a channel of 17 leaves this true and triggerChannel at
        // 0, which checkShow turns into a warning.
        show.triggerChannelGiven = true;
        if (channel.isNumber()) {
            const int n = channel.toInt(0);
            if (n >= 1 && n <= 16)
                show.triggerChannel = n;
        }
    }
    show.mainRig = parseRig(root.value(QStringLiteral("rig")));
    const JsonValue &rigs = root.value(QStringLiteral("rigs"));
    if (rigs.isArray()) {
        for (const JsonValue &element : rigs.elements) {
            // Unlike the lists below, non-Objects are skipped here, so positions in show.rigs may
            // differ from the array's.
            if (element.isObject())
                show.rigs.append(parseRig(element));
        }
    }
    const JsonValue &profiles = root.value(QStringLiteral("profiles"));
    if (profiles.isArray()) {
        show.profiles.reserve(profiles.elements.size());
        for (const JsonValue &element : profiles.elements)
            show.profiles.append(parseFixtureProfile(element));
    }
    const JsonValue &looks = root.value(QStringLiteral("looks"));
    if (looks.isArray()) {
        show.looks.reserve(looks.elements.size());
        for (const JsonValue &element : looks.elements)
            show.looks.append(parseLook(element));
    }
    const JsonValue &songs = root.value(QStringLiteral("songs"));
    if (songs.isArray()) {
        show.songs.reserve(songs.elements.size());
        for (const JsonValue &element : songs.elements)
            show.songs.append(parseSong(element));
    }
    show.splash = parseSplash(root.value(QStringLiteral("splash")));
    show.variants = readVariants(root.value(QStringLiteral("variants")));
    show.screen = parseScreenShape(root.value(QStringLiteral("screen")));
    show.stageApp = parseStageAppInfo(root.value(QStringLiteral("stage_app")));
    return show;
}

// "assets/a.png" passes; "assets" alone, "assets/../a.png" and "assets//a.png" do not.
bool isAssetsPath(const QString &path)
{
    if (path.isEmpty() || path.contains(QLatin1Char('\\')) || path.startsWith(QLatin1Char('/')))
        return false;
    // Refuses a drive prefix such as "C:".
    if (path.size() >= 2 && path.at(1) == QLatin1Char(':'))
        return false;
    // The split keeps empty parts, so a doubled or trailing slash shows up as an empty segment and
    // is refused below.
    const QList<QStringView> parts = QStringView(path).split(u'/');
    if (parts.size() < 2 || parts.first() != assetsFolderName)
        return false;
    for (QStringView part : parts) {
        if (part.isEmpty() || part == u"." || part == u"..")
            return false;
    }
    return true;
}

} // namespace km
