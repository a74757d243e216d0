/*
 * Turns a stage app's JSON description into plain structs, and those into lists of maps for QML.
 * load checks the folder, the file and the JSON, then hands the document to parse; fromSnapshot
 * takes an object already parsed. Both fill the manifest through readBody, which lets each page,
 * control and round parse its own entry and drops those left without a name, id or kind. They
 * differ in what counts as ok and in whether manifest_version is read. Failures come back as a
 * manifest with ok false and a sentence in error.
 */
#include "ui/stageappmanifest.h"

#include "show/boundedfile.h"
#include "show/stageappfolder.h"

#include <QDir>
#include <QVariantMap>

#include <cmath>
#include <limits>

namespace km::ui {

namespace {

// The caller passes a field that already holds its fallback, so a missing key and a value of the
// wrong kind come out the same. The readers below work the same way.
void readText(const km::StageJson &object, const char *key, QString *field)
{
    const km::StageJson &value = object.value(QLatin1String(key));
    if (value.kind == km::StageJson::String)
        *field = value.text;
}

void readFlag(const km::StageJson &object, const char *key, bool *field)
{
    const km::StageJson &value = object.value(QLatin1String(key));
    if (value.kind == km::StageJson::Bool)
        *field = value.boolValue;
}

void readDouble(const km::StageJson &object, const char *key, double *field)
{
    const km::StageJson &value = object.value(QLatin1String(key));
    if (value.kind == km::StageJson::Number)
        *field = value.number;
}

// Cut toward zero; a number beyond the 32-bit range (or not finite) leaves the field alone,
// since no version or duration of that size means anything.
void readWhole(const km::StageJson &object, const char *key, int *field)
{
    const km::StageJson &value = object.value(QLatin1String(key));
    if (value.kind != km::StageJson::Number || !std::isfinite(value.number))
        return;
    const double cut = std::trunc(value.number);
    // The range is checked after the cut and before the cast, because casting a double outside
    // int's range is undefined. 2.9 becomes 2, -2.9 becomes -2, and 2147483647.5 still fits as
    // 2147483647, while 2147483648 is turned away. Both limits are exact as doubles.
    if (cut < double(std::numeric_limits<int>::min()) || cut > double(std::numeric_limits<int>::max()))
        return;
    *field = int(cut);
}

// ok is false by default, so setting the sentence is enough to mark the failure.
StageAppManifest failed(const QString &error)
{
    StageAppManifest manifest;
    manifest.error = error;
    return manifest;
}

// The members both readers share; manifest_version only when asked.
void readBody(const km::StageJson &document, bool withManifestVersion, StageAppManifest *manifest)
{
    readText(document, "id", &manifest->id);
    readText(document, "name", &manifest->name);
    readText(document, "version", &manifest->version);
    readWhole(document, "api_version", &manifest->apiVersion);
    // For a snapshot the field keeps its 0, even if the snapshot carries such a member.
    if (withManifestVersion)
        readWhole(document, "manifest_version", &manifest->manifestVersion);
    // Pages keep the order they were written in and duplicates are kept. An entry without a name
    // is dropped, since a page is looked up by its name.
    for (const km::StageJson &entry : document.value(QStringLiteral("pages")).items) {
        StageAppPage page = StageAppPage::parse(entry);
        if (!page.name.isEmpty())
            manifest->pages.append(page);
    }
    // The id is what control() searches by, so an entry without one is dropped here. An empty id
    // in that method's answer can therefore mean "not found".
    for (const km::StageJson &entry : document.value(QStringLiteral("controls")).items) {
        StageAppControl control = StageAppControl::parse(entry);
        if (!control.id.isEmpty())
            manifest->controls.append(control);
    }
    for (const km::StageJson &entry : document.value(QStringLiteral("rounds")).items) {
        StageAppRound round = StageAppRound::parse(entry);
        if (!round.kind.isEmpty())
            manifest->rounds.append(round);
    }
}

} // namespace

StageAppPage StageAppPage::parse(const km::StageJson &entry)
{
    StageAppPage page;
    // The short form fills in the name alone. The title stays empty and pagesList shows the name
    // in its place.
    if (entry.kind == km::StageJson::String) {
        page.name = entry.text;
        return page;
    }
    readText(entry, "name", &page.name);
    readText(entry, "title", &page.title);
    readFlag(entry, "needs_round", &page.needsRound);
    return page;
}

StageAppControl StageAppControl::parse(const km::StageJson &entry)
{
    StageAppControl control;
    if (entry.kind == km::StageJson::String) {
        control.id = entry.text;
        return control;
    }
    readText(entry, "id", &control.id);
    readText(entry, "label", &control.label);
    const QString kind = entry.value(QStringLiteral("kind")).toString();
    // Matched exactly: "knob" or "Slider" leaves the kind at "button".
    if (kind == QLatin1String("toggle") || kind == QLatin1String("slider") || kind == QLatin1String("button"))
        control.kind = kind;
    readText(entry, "page", &control.page);
    readDouble(entry, "min", &control.min);
    readDouble(entry, "max", &control.max);
    // The value starts at the min just read, then "default" may replace it. A control with min 10
    // and no default starts at 10, not at the struct's 0, so this line has to stay between the two
    // reads.
    control.value = control.min;
    readDouble(entry, "default", &control.value);
    // Keeps the range from being empty or reversed. A control that gives min 5 and no max still
    // holds the default max of 1, so its max becomes 6; min 3 with max 3 gives 3 to 4.
    if (control.min >= control.max)
        control.max = control.min + 1.0;
    return control;
}

StageAppRound StageAppRound::parse(const km::StageJson &entry)
{
    StageAppRound round;
    if (entry.kind == km::StageJson::String) {
        round.kind = entry.text;
        return round;
    }
    readText(entry, "kind", &round.kind);
    readText(entry, "page", &round.page);
    readText(entry, "options_from", &round.optionsFrom);
    readWhole(entry, "default_ms", &round.defaultMs);
    readFlag(entry, "free_text", &round.freeText);
    return round;
}

StageAppManifest StageAppManifest::load(const QString &folder)
{
    // Tested before any path is built: QDir takes an empty path as the current directory, and a
    // manifest.json lying there would be read as the app's.
    if (folder.isEmpty())
        return failed(QStringLiteral("this show carries no Stage App"));
    const QString path = QDir(folder).absoluteFilePath(QStringLiteral("manifest.json"));
    QByteArray bytes;
    if (!km::readBoundedFile(path, km::kMaxStageAppManifestBytes, &bytes, nullptr))
        return failed(QStringLiteral("the app's manifest.json could not be read"));
    QString parseError;
    const km::StageJson document = km::StageJson::parse(bytes, &parseError);
    // Catches only text that does not parse. A valid document that is not an object, such as a
    // list, passes here and is refused by parse with its own sentence.
    if (document.kind == km::StageJson::Undefined)
        return failed(QStringLiteral("the app's manifest.json is not valid JSON: %1").arg(parseError));
    return parse(document);
}

StageAppManifest StageAppManifest::parse(const km::StageJson &document)
{
    if (!document.isObject())
        return failed(QStringLiteral("the app's manifest is not a JSON object"));
    StageAppManifest manifest;
    readBody(document, true, &manifest);
    // No member is required, so bad or missing ones show up as defaults rather than as a failure.
    manifest.ok = true;
    return manifest;
}

StageAppManifest StageAppManifest::fromSnapshot(const km::StageJson &app)
{
    if (!app.isObject())
        return failed(QStringLiteral("that player sent no app to draw"));
    StageAppManifest manifest;
    readBody(app, false, &manifest);
    // Counted after readBody has dropped the nameless entries, so a snapshot whose single page has
    // a title but no name is not ok. The other fields stay filled in even then.
    manifest.ok = !manifest.pages.isEmpty();
    if (!manifest.ok)
        manifest.error = QStringLiteral("that player sent no pages to draw");
    return manifest;
}

// An exact comparison that minds upper and lower case.
bool StageAppManifest::hasPage(const QString &name) const
{
    for (const StageAppPage &page : pages)
        if (page.name == name)
            return true;
    return false;
}

StageAppControl StageAppManifest::control(const QString &id) const
{
    for (const StageAppControl &control : controls)
        if (control.id == id)
            return control;
    // A caller tells a miss by the empty id; the other fields look like those of a real button.
    return StageAppControl();
}

// The fallback from title to name is made here and not while parsing, so the struct still shows
// whether the app wrote a title.
QVariantList StageAppManifest::pagesList() const
{
    QVariantList list;
    list.reserve(pages.size());
    for (const StageAppPage &page : pages) {
        list.append(QVariantMap{{QStringLiteral("name"), page.name},
                                {QStringLiteral("title"), page.title.isEmpty() ? page.name : page.title},
                                {QStringLiteral("needsRound"), page.needsRound}});
    }
    return list;
}

// "value" is the default read from the manifest, so it may lie outside min and max.
QVariantList StageAppManifest::controlsList() const
{
    QVariantList list;
    list.reserve(controls.size());
    for (const StageAppControl &control : controls) {
        list.append(QVariantMap{{QStringLiteral("id"), control.id},
                                {QStringLiteral("label"), control.label.isEmpty() ? control.id : control.label},
                                {QStringLiteral("kind"), control.kind},
                                {QStringLiteral("page"), control.page},
                                {QStringLiteral("min"), control.min},
                                {QStringLiteral("max"), control.max},
                                {QStringLiteral("value"), control.value}});
    }
    return list;
}

// Rounds have no label to fall back on: an empty page or optionsFrom reaches QML as an empty text.
QVariantList StageAppManifest::roundsList() const
{
    QVariantList list;
    list.reserve(rounds.size());
    for (const StageAppRound &round : rounds) {
        list.append(QVariantMap{{QStringLiteral("kind"), round.kind},
                                {QStringLiteral("page"), round.page},
                                {QStringLiteral("optionsFrom"), round.optionsFrom},
                                {QStringLiteral("defaultMs"), round.defaultMs},
                                {QStringLiteral("freeText"), round.freeText}});
    }
    return list;
}

} // namespace km::ui
