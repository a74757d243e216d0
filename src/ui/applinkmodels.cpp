/*
 * Turns the app's manifest, scores and tally into keyed rows. Each show builds its whole list
 * afresh, with the derived values already worked out, and hands it to setRows, which tells views
 * only what differs. The values in a row must follow the order of the role names given in that
 * model's constructor, since the two are paired by position alone. Waiting controls and scores are
 * found by a prefixed key in the caller's set.
 */
#include "ui/applinkmodels.h"

#include "ui/stageappmanifest.h"

#include <algorithm>
#include <cmath>

namespace km::ui {

namespace {

const QString kControlPrefix = QStringLiteral("control:");
const QString kScorePrefix = QStringLiteral("score:");
const QString kTotal = QStringLiteral("total");
const QString kAsOf = QStringLiteral("as_of_ms");

// A tally's number as a count: a text or a flag reads as the number it spells, anything else
// as none.
bool countOf(const QVariant &value, double *number)
{
    bool ok = false;
    *number = value.toDouble(&ok);
    // Text such as "nan" or "inf" converts without an error, so the finite check keeps it out of
    // the shares.
    return ok && std::isfinite(*number);
}

} // namespace

AppPagesModel::AppPagesModel(QObject *parent)
    : KeyedRowsModel({"name", "title", "needsRound", "current", "asking"}, parent)
{
}

void AppPagesModel::show(const StageAppManifest &manifest, const QString &currentPage, const QString &pendingPage)
{
    QList<Row> rows;
    rows.reserve(manifest.pages.size());
    for (const StageAppPage &page : manifest.pages) {
        // An empty pendingPage means no press is waiting; without that test a page with an empty
        // name would show as asking.
        rows.append({page.name,
                     {page.name, page.title.isEmpty() ? page.name : page.title, page.needsRound,
                      page.name == currentPage, !pendingPage.isEmpty() && page.name == pendingPage}});
    }
    setRows(rows);
}

AppControlsModel::AppControlsModel(QObject *parent)
    : KeyedRowsModel({"controlId", "kind", "label", "value", "low", "high", "fraction", "page", "shown", "waiting"},
                     parent)
{
}

void AppControlsModel::show(const StageAppManifest &manifest, const QHash<QString, double> &values,
                            const QString &currentPage, const QSet<QString> &pendingKeys)
{
    QList<Row> rows;
    rows.reserve(manifest.controls.size());
    for (const StageAppControl &control : manifest.controls) {
        const double value = values.value(control.id, control.value);
        // Ends that are not finite fall back to 0 and 1, which keeps them out of the division
        // below.
        const double low = std::isfinite(control.min) ? control.min : 0.0;
        const double high = std::isfinite(control.max) ? control.max : 1.0;
        // A track of no length would divide by nothing.
        const double span = std::max(0.000001, high - low);
        // With ends 10 and 20, a value of 15 gives 0.5 and 30 is held at 1. With both ends 5 the
        // span is 0.000001, and the high end in the row is low plus that span, to agree with the
        // fraction.
        const double fraction = std::isfinite(value) ? std::clamp((value - low) / span, 0.0, 1.0) : 0.0;
        const bool shown = control.page.isEmpty() || control.page == currentPage;
        rows.append({control.id,
                     {control.id, control.kind, control.label.isEmpty() ? control.id : control.label, value, low,
                      low + span, fraction, control.page, shown, pendingKeys.contains(kControlPrefix + control.id)}});
    }
    setRows(rows);
}

AppScoresModel::AppScoresModel(QObject *parent)
    : KeyedRowsModel({"team", "score", "waiting"}, parent)
{
}

void AppScoresModel::show(const QVariantMap &scores, const QSet<QString> &pendingKeys)
{
    QList<Row> rows;
    rows.reserve(scores.size());
    // A map keeps its keys in the order of their UTF-16 code units, the order a list of names
    // sorted as text has.
    for (auto it = scores.cbegin(); it != scores.cend(); ++it)
        rows.append({it.key(), {it.key(), it.value(), pendingKeys.contains(kScorePrefix + it.key())}});
    setRows(rows);
}

AppTallyModel::AppTallyModel(QObject *parent)
    : KeyedRowsModel({"answer", "count", "share"}, parent)
{
}

void AppTallyModel::show(const QVariantMap &tally)
{
    const QVariant total = tally.value(kTotal, 0);
    double whole = 0.0;
    // Without a total above 0 every share stays 0 and the division below is never reached.
    const bool haveTotal = countOf(total, &whole) && whole > 0.0;

    QList<Row> rows;
    int answers = 0;
    for (auto it = tally.cbegin(); it != tally.cend(); ++it) {
        if (it.key() == kTotal || it.key() == kAsOf)
            continue;
        // Counted before the cap is tested, so 60 answers give 50 rows but are still reported as
        // 60.
        ++answers;
        if (rows.size() >= kMaxRows)
            continue;
        double count = 0.0;
        const double share = haveTotal && countOf(it.value(), &count) ? std::clamp(count / whole, 0.0, 1.0) : 0.0;
        rows.append({it.key(), {it.key(), it.value(), share}});
    }
    setRows(rows);

    // The type is compared as well, because a total that goes from "5" to 5 may compare equal. The
    // members are set before the signal so that its handlers read the new values.
    const bool changed = answers != m_answers || total != m_total || total.metaType() != m_total.metaType();
    m_answers = answers;
    m_total = total;
    if (changed)
        emit tallyChanged();
}

} // namespace km::ui
