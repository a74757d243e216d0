#pragma once
// `LightRowsModel`, the rows of the Lights screen: one row per light of tonight's room, keyed by
// rig and fixture id (a key given twice is told apart by its place among its namesakes), the
// light's fields as roles, and the row's own state: whether it is open, which panel shows, the
// light flashing, and the verbs it offers. The screens' controller owns it and hands it the
// venue stage's rows after every change; the model says what differs, row by row and role by
// role (a changed field, a light that came, went or moved), so a list view keeps the rows it
// has made and makes only the ones in view. Opening the screen then costs the rows in view, not
// the rig.
//
// The open row is kept by fixture id, as the person tapped it: one id in two rigs opens both,
// and each row's verbs act on its own rig. What was typed into the open panel is kept here too,
// so a row made again after a scroll shows it. Opening another row or panel forgets it.
//
// The verbs (lightverbs.h) and the typed panels are invokables that ask the back end and return
// its sentence, whether it made the change or refused it.
//
// Main thread only. The back end is not owned and must outlive the model.

#include "ui/lightverbs.h"
#include "ui/uicore/venuestage.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantList>

#include <functional>

namespace km::ui {

template <typename, typename>
class KeyedListRows;

class LightRowsModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // The fixture id of the open row; empty when none is.
    Q_PROPERTY(QString openId READ openId NOTIFY openChanged)
    // The panel the open row shows: "verbs", "swap", "address" or "extra". Kept while folded,
    // as the row's "panel" role is not (a folded row shows none).
    Q_PROPERTY(QString panel READ panel NOTIFY openChanged)
    // The rig of the row whose verb opened the panel, else of the first row with the open id;
    // empty when none is open.
    Q_PROPERTY(QString openRigId READ openRigId NOTIFY openChanged)

public:
    explicit LightRowsModel(LightsBackEnd *backEnd, QObject *parent = nullptr);

    // The rows as they are now, in order: rows of lights still there are kept and told what
    // changed, rows of lights gone are removed, new lights inserted, and rows in another order
    // moved (as few as keep the rest in order).
    void setRows(const QList<LightRow> &rows);
    // The fixture id flashing now; empty for none.
    void setFlashing(const QString &fixtureId);

    int count() const { return int(m_rows.size()); }
    const LightRow &row(int index) const { return m_rows.at(index); }
    QString openId() const { return m_openId; }
    QString panel() const { return panelName(m_panel); }
    QString openRigId() const;

    // Opens the rows of that fixture id on their verbs, or folds them when they are open.
    Q_INVOKABLE void toggle(const QString &fixtureId);
    // Folds whatever is open.
    Q_INVOKABLE void fold();
    // Folds whatever is open and goes back to the verbs, as a screen opened afresh shows it.
    Q_INVOKABLE void forget();
    // Shows that panel ("verbs", "swap", "address" or "extra") in the open row; any other name
    // changes nothing.
    Q_INVOKABLE void showPanel(const QString &name);

    // What was typed into that field of the open panel, else the value shown.
    Q_INVOKABLE QString typedOr(const QString &field, const QString &shown) const;
    Q_INVOKABLE void keepTyped(const QString &field, const QString &text);

    // The verb of that name on the light of that row, if the light offers it.
    Q_INVOKABLE QString runVerb(int index, const QString &verb);
    // The open panels' Set, Add and a model picked; each goes back to the verbs whatever the
    // answer, which is the back end's sentence. Numbers are read as typednumbers.h reads them.
    Q_INVOKABLE QString setAddress(int index, const QString &universe, const QString &address);
    Q_INVOKABLE QString addExtra(int index, const QString &address);
    Q_INVOKABLE QString chooseModel(int index, const QString &profileId);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The role of a name of roleNames(); -1 for none.
    int roleOf(const QByteArray &name) const;

signals:
    void countChanged();
    void openChanged();

private:
    template <typename, typename>
    friend class KeyedListRows;

    bool isValid(int index) const { return index >= 0 && index < m_rows.size(); }
    bool isOpen(const LightRow &light) const;
    bool isFlashing(const LightRow &light) const;
    // Every verb drawn before (or after) the words "Needs the stage size.", shown or not.
    QVariantList verbsOf(const LightRow &light, bool afterNote) const;
    // The rows of a fixture id changed in these roles.
    void announce(const QString &fixtureId, const QList<int> &roles);
    // panelRigId: the rig of the row whose verb opens the panel; empty otherwise.
    void setOpen(const QString &fixtureId, LightPanel panel, const QString &panelRigId = QString());
    void update(int index, const LightRow &light);
    // Asks the back end for the light of that row (a copy: the answer brings new rows), then
    // goes back to the verbs.
    QString answerPanel(int index, const std::function<QString(LightsBackEnd &, const LightRow &)> &ask);

    LightsBackEnd *m_backEnd;
    QList<LightRow> m_rows;
    QString m_openId;
    QString m_panelRigId; // the rig of the row whose verb opened the panel
    LightPanel m_panel = LightPanel::Verbs;
    QHash<QString, QString> m_typed;
    QString m_flashingId;
};

} // namespace km::ui
