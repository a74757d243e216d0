#pragma once
// `StageLights`, the stage view's lights drawn as one picture: each light's glow, heads, a
// mover's lens and stalk, and its label. Hundreds of lights made as items of their own cost the
// show's thread more to lay out, bind and draw at every sample than the show can spare, and so
// does painting them there: the picture is painted on a pool thread and handed back, and the
// show's thread only reads the sample and shows the finished picture.
//
// It reads the rig ("fixtures") and the last sample ("lit") off its source as the lists that
// object publishes; where the source also has "states" (the preview has), it reads the sample
// from those, since a map a light, made and read again at every sample, held the show's thread
// at thousands of lights, and longer the longer the heap had been in use. It takes a sample when the last one
// has been drawn and three times what it cost the show's thread has passed: the view never
// takes more than a quarter of that thread, and the latest sample always lands. One picture is
// painted at a time.
//
// Main thread (the QML engine's), but for the painting, which reads a copy of what it paints.
// Declared in QML where it is used; the source is not owned.

#include "uicore/stagetap.h"

#include <QColor>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QImage>
#include <QQuickItem>
#include <QTimer>

#include <atomic>
#include <QtQml/qqmlregistration.h>

namespace km::ui {

class StageLights : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // An object with the lists "fixtures" and "lit" and the signals rigChanged and litChanged;
    // it may also have "states", the same reading as "lit" as a list of StageTap's states.
    Q_PROPERTY(QObject *source READ source WRITE setSource NOTIFY sourceChanged)
    // Where the lights stand, in this item's coordinates: x runs left to right, y from the front
    // (the bottom edge) to the back. Lights near an edge, and labels, reach past it.
    Q_PROPERTY(QRectF area READ area WRITE setArea NOTIFY areaChanged)
    // A head's side.
    Q_PROPERTY(qreal cell READ cell WRITE setCell NOTIFY areaChanged)
    Q_PROPERTY(QColor lineColour MEMBER m_lineColour WRITE setLineColour NOTIFY coloursChanged)
    Q_PROPERTY(QColor calmColour MEMBER m_calmColour WRITE setCalmColour NOTIFY coloursChanged)
    Q_PROPERTY(QColor labelColour MEMBER m_labelColour WRITE setLabelColour NOTIFY coloursChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // A sample came while the last was being drawn or rested after.
    Q_PROPERTY(bool waiting READ waiting NOTIFY restChanged)
    // Drawing the last sample taken, or resting after it.
    Q_PROPERTY(bool resting READ resting NOTIFY restChanged)
    // The picture shown is of the rig, sample, place and colours as they are now.
    Q_PROPERTY(bool upToDate READ upToDate NOTIFY upToDateChanged)

public:
    explicit StageLights(QQuickItem *parent = nullptr);

    QObject *source() const { return m_source; }
    void setSource(QObject *source);
    QRectF area() const { return m_area; }
    void setArea(const QRectF &area);
    qreal cell() const { return m_cell; }
    void setCell(qreal cell);
    void setLineColour(const QColor &colour);
    void setCalmColour(const QColor &colour);
    void setLabelColour(const QColor &colour);
    int count() const { return int(m_rig.size()); }
    bool waiting() const { return m_waiting; }
    bool resting() const { return m_resting; }
    bool upToDate() const { return m_upToDate; }

    // What light index shows, as drawn: its heads' box in this item's coordinates (x, y, width,
    // height), cell, on, heads and borders (colours), glow (drawn or not), for a mover stalk
    // {rotation in degrees, length, colour}, and label {shown, text, pixelSize, colour}. Empty
    // past the end.
    Q_INVOKABLE QVariantMap light(int index) const;

signals:
    void sourceChanged();
    void areaChanged();
    void coloursChanged();
    void countChanged();
    void restChanged();
    void upToDateChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;

private slots:
    // The source's signals, connected by name: the preview and its stand-ins share no class.
    void readRig();
    void onLitChanged();
    void onFrameSwapped();

private:
    struct Fixture {
        double x = 0;
        double y = 0;
        int heads = 1;
        bool aimed = false;
        QString label;
    };
    struct Reading {
        bool lit = false;
        QColor colour;
        QList<QColor> heads;
        double pan = 0.5;
        double tilt = 0.3;
        bool read = false; // false until a sample reached this light
    };
    // Everything a picture shows, copied for the pool thread.
    struct Scene {
        QList<Fixture> rig;
        QList<Reading> readings;
        QRectF area;
        qreal cell = 4;
        QColor line;
        QColor calm;
        QColor label;
        QSize size;
        qreal ratio = 1;
    };
    static QImage paintScene(const Scene &scene);
    static QRectF headsBox(const Scene &scene, int index);
    static bool isOn(const Scene &scene, int index);
    static QColor tintOf(const Scene &scene, int index);
    static QColor headColour(const Scene &scene, int index, int head);
    static QColor borderOf(const Scene &scene, int index, const QColor &head);
    static int labelPixelSize(qreal cell);

    QPointer<QObject> m_source;
    QMetaObject::Connection m_frameConnection;
    QMetaObject::Connection m_animatedConnection; // the window's, see itemChange
    QMetaObject::Connection m_syncConnection;
    QRectF m_area;
    qreal m_cell = 4;
    QColor m_lineColour {QStringLiteral("#2E3444")};
    QColor m_calmColour {QStringLiteral("#55637A")};
    QColor m_labelColour {QStringLiteral("#9AA4B5")};
    QList<Fixture> m_rig;
    QList<Reading> m_readings;

    bool m_waiting = false;
    bool m_resting = false;
    bool m_drawing = false;   // the sample taken is on its way to the screen
    qint64 m_sampleCostNs = 0; // what taking the sample cost this thread
    std::atomic<qint64> m_showCostNs {0}; // and handing its picture to the screen
    QTimer m_rest;

    // Pictures: what was last asked for, what is on the screen, one painted at a time.
    quint64 m_wanted = 0;
    quint64 m_sampleWanted = 0; // the picture that shows the sample taken
    quint64 m_shown = 0;
    bool m_painting = false;
    bool m_again = false;
    QImage m_picture;
    quint64 m_pictureOf = 0;
    bool m_newPicture = false;
    bool m_upToDate = false;
    void settleUpToDate();

    void takeSample();
    void readStates(const QList<StageTap::FixtureState> &states);
    void readRows(const QVariantList &rows);
    void repaint();
    void startPainting();
    void onPicture(quint64 serial, const QImage &picture);
    Scene scene() const;
    void endRest();
    void setRest(bool resting, bool waiting);
    void connectWindow(QQuickWindow *window);

    static bool labelsShown(qreal cell) { return cell >= 13; }
};

} // namespace km::ui
