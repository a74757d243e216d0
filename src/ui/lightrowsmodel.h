#pragma once
// `LightRowsModel`, the rows of the Lights screen: one row per light of tonight's room, keyed by
// rig and fixture id, its fields as roles. The screen hands it the back end's list of lights on
// every change; the model finds what differs and says so row by row (a changed field, a light
// that came, a light that went), so a list view keeps the rows it has made and makes only the
// ones that come into view. A room of hundreds of lights made whole again on every change held
// the show's ticks for seconds.
//
// Main thread (the QML engine's). Declared in QML where it is used; it owns nothing else.

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace km::ui {

class LightRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    // The back end's lights, each a map of the fields below. Set again on every change.
    Q_PROPERTY(QVariantList lights READ lights WRITE setLights NOTIFY lightsChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        RigIdRole = Qt::UserRole + 1,
        FixtureIdRole,
        LabelRole,
        RigNameRole,
        WordsRole,
        ProfileIdRole,
        CalibratedRole,
        UniverseRole,
        AddressRole,
        FootprintRole,
        AbsentRole,
        SwappedRole,
        ExtraRole,
        ChangedRole,
        CanCalibrateRole,
        NeedsStageRole,
    };

    // One light as its row shows it; a missing or mistyped field reads as empty, 0 or false.
    struct Row {
        QString rigId;
        QString fixtureId;
        QString label;
        QString rigName;
        QString words;
        QString profileId;
        QString calibrated;
        int universe = 0;
        int address = 0;
        int footprint = 0;
        bool absent = false;
        bool swapped = false;
        bool extra = false;
        bool changed = false;
        bool canCalibrate = false;
        bool needsStage = false;

        QString key() const { return rigId + QLatin1Char('\n') + fixtureId; }
        bool operator==(const Row &) const = default;
    };

    explicit LightRowsModel(QObject *parent = nullptr);

    QVariantList lights() const { return m_lights; }
    void setLights(const QVariantList &lights);
    int count() const { return int(m_rows.size()); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    static Row rowOf(const QVariant &light);

signals:
    void lightsChanged();
    void countChanged();

private:
    // The roles whose values differ between two rows of one light.
    static QList<int> changedRoles(const Row &was, const Row &now);

    QVariantList m_lights;
    QList<Row> m_rows;
};

} // namespace km::ui
