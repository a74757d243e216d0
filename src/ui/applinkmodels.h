#pragma once
// The rows of the App panel, one model per list, owned by the stage link and fed by it where
// its confirmed state changes: the app's pages, its controls with the player's last value for
// each, the scores of the app's state and the answers of the open round. Each row carries what
// a cell draws, worked out here once (a control's place on its track, an answer's share of the
// votes, whether a press on the row waits for the player), so the cells only read roles.
//
// The same models serve this player's own app and another player's: both kinds of link are a
// StageLink. Plain functions of what the link holds; main thread only.

#include "ui/keyedrowsmodel.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace km::ui {

struct StageAppManifest;

// The pages as tiles: name, title (the name when it has none), needsRound, current (on the wall
// now) and asking (the page a press asked for and the player has not yet put up).
class AppPagesModel : public KeyedRowsModel {
    Q_OBJECT
public:
    explicit AppPagesModel(QObject *parent = nullptr);
    void show(const StageAppManifest &manifest, const QString &currentPage, const QString &pendingPage);
};

// The app's controls: controlId, kind ("button", "toggle" or "slider"), label (the id when it
// has none), value (the player's last word, else the default), low and high (the track's ends,
// never the same), fraction (the value's place on the track, 0..1), shown (a control that names
// a page is drawn only while that page is up) and waiting (a press waits for its answer).
class AppControlsModel : public KeyedRowsModel {
    Q_OBJECT
public:
    explicit AppControlsModel(QObject *parent = nullptr);
    void show(const StageAppManifest &manifest, const QHash<QString, double> &values,
              const QString &currentPage, const QSet<QString> &pendingKeys);
};

// The scores of the app's state in ascending order of team name (as text, so "10" before "9"):
// team, score (as the state holds it) and waiting (a press on the team waits for the state).
class AppScoresModel : public KeyedRowsModel {
    Q_OBJECT
public:
    explicit AppScoresModel(QObject *parent = nullptr);
    void show(const QVariantMap &scores, const QSet<QString> &pendingKeys);
};

// The open round's answers in ascending order, without the tally's two bookkeeping keys:
// answer, count (as the tally holds it) and share (the count over the total, 0..1; none for a
// count that is not a number or a total that is not above 0). The audience's answers come
// without a bound through the relay: only the first kMaxRows are rows, while `answers` counts
// them all and `total` is the tally's own, as received.
class AppTallyModel : public KeyedRowsModel {
    Q_OBJECT
    Q_PROPERTY(int answers READ answers NOTIFY tallyChanged)
    Q_PROPERTY(QVariant total READ total NOTIFY tallyChanged)
public:
    static constexpr int kMaxRows = 50;

    explicit AppTallyModel(QObject *parent = nullptr);
    void show(const QVariantMap &tally);

    int answers() const { return m_answers; }
    // 0 when the tally has none.
    QVariant total() const { return m_total; }

signals:
    void tallyChanged();

private:
    int m_answers = 0;
    QVariant m_total = 0;
};

} // namespace km::ui
