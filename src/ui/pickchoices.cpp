/*
 * Builds the value and label maps behind the pick rows, and the key and label maps of the tabs.
 * Lists of row maps go through namedChoices or countedVenueChoices; plain texts go through
 * indexedChoices, which the three pickers call with their own first label. Nothing is kept between
 * calls.
 */
#include "ui/pickchoices.h"

#include <QVariantMap>

namespace km::ui {

namespace {

QVariantMap choice(const QVariant &value, const QString &label)
{
    return {{QStringLiteral("value"), value}, {QStringLiteral("label"), label}};
}

} // namespace

QVariantList namedChoices(const QVariantList &rows)
{
    QVariantList choices;
    choices.reserve(rows.size());
    for (const QVariant &row : rows) {
        // A row without an "id" or "name" still gives a choice, with an empty string in that
        // place, so the result has as many entries as the input.
        const QVariantMap map = row.toMap();
        choices.append(choice(map.value(QStringLiteral("id")).toString(), map.value(QStringLiteral("name")).toString()));
    }
    return choices;
}

QVariantList countedVenueChoices(const QVariantList &venues)
{
    QVariantList choices;
    choices.reserve(venues.size());
    for (const QVariant &row : venues) {
        const QVariantMap venue = row.toMap();
        const QString name = venue.value(QStringLiteral("name")).toString();
        // A missing or unreadable count converts to 0, which leaves the bare name as the label.
        const int changes = venue.value(QStringLiteral("changes")).toInt();
        // Joined, not formatted: a venue named "50%1" keeps its name.
        const QString label = changes > 0 ? name + QStringLiteral(" (") + QString::number(changes) + QLatin1Char(')') : name;
        choices.append(choice(venue.value(QStringLiteral("id")).toString(), label));
    }
    return choices;
}

QVariantList indexedChoices(const QString &first, const QStringList &texts)
{
    QVariantList choices;
    // One extra place for the entry ahead of the texts. Its -1 cannot clash with an index: two
    // texts give the values -1, 0 and 1.
    choices.reserve(texts.size() + 1);
    choices.append(choice(-1, first));
    for (int i = 0; i < texts.size(); ++i)
        choices.append(choice(i, texts.at(i)));
    return choices;
}

QVariantList lineChoices(const QStringList &lines) { return indexedChoices(QStringLiteral("Pick for me"), lines); }

QVariantList midiChoices(const QStringList &sockets)
{
    return indexedChoices(QStringLiteral("None, by hand"), sockets);
}

QVariantList screenChoices(const QStringList &screens)
{
    return indexedChoices(QStringLiteral("The far screen (usually the projector)"), screens);
}

QVariantList runningTabs(bool appPresent)
{
    const auto tab = [](const char *key, const char *label) {
        return QVariantMap {{QStringLiteral("key"), QString::fromLatin1(key)}, {QStringLiteral("label"), QString::fromLatin1(label)}};
    };
    QVariantList tabs {tab("stage", "Stage"), tab("songs", "Songs"), tab("status", "Status")};
    if (appPresent)
        tabs.append(tab("app", "App"));
    return tabs;
}

} // namespace km::ui
