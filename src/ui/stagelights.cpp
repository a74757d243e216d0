/*
 * Turns a source object's list of lights and their latest readings into one image, and paces how
 * often that happens. A sample goes from onLitChanged to takeSample, then repaint, paintScene on a
 * pool thread, onPicture, updatePaintNode on the render thread and at last onFrameSwapped, which
 * starts the rest that ends in endRest. Pictures are told apart by serial: m_wanted counts
 * requests, m_pictureOf names the picture held, m_shown the one handed to the scene graph, and
 * m_sampleWanted the first that includes the current sample. The rig has to be read before a
 * sample, because readings are matched to lights by index and sized to the rig.
 */
#include "stagelights.h"

#include "platform/handoverorder.h"
#include "platform/queuedcall.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QPainter>
#include <QPointer>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>

namespace km::ui {

namespace {

// A number as the view reads one: anything that is not a finite number is 0.
double numberOf(const QVariant &value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok && std::isfinite(number) ? number : 0;
}

QColor colourOf(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QColor)
        return value.value<QColor>();
    // Otherwise the value is read as text, a name or "#rrggbb"; text that does not parse gives an
    // invalid QColor, which tintOf turns to black.
    return QColor(value.toString());
}

// A lit light's glow behind it, faint so that its heads stay the thing read.
constexpr double GlowOpacity = 0.22;
constexpr double StalkOpacity = 0.85;
// The rest after a sample, as a multiple of what taking and showing it cost the show's thread.
constexpr qint64 RestFactor = 3;
// A window that never hands back the frame drawn, or a picture that never comes, must not
// hold the lights for ever.
constexpr int LongestDrawMs = 2000;

} // namespace

StageLights::StageLights(QQuickItem *parent)
    : QQuickItem(parent)
{
    // Without this flag the scene graph does not call updatePaintNode for the item.
    setFlag(ItemHasContents, true);
    // One timer serves two turns: the limit on a draw, set in takeSample, and the rest after it,
    // set in onFrameSwapped. Both end in endRest.
    m_rest.setSingleShot(true);
    connect(&m_rest, &QTimer::timeout, this, &StageLights::endRest);
}

void StageLights::setSource(QObject *source)
{
    if (source == m_source)
        return;
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    if (source) {
        // The signals are looked up first because a connect by name to a signal the object lacks
        // fails with a runtime warning; a source without them is simply read once, here.
        const QMetaObject *meta = source->metaObject();
        if (meta->indexOfSignal("rigChanged()") >= 0)
            connect(source, SIGNAL(rigChanged()), this, SLOT(readRig()));
        if (meta->indexOfSignal("litChanged()") >= 0)
            connect(source, SIGNAL(litChanged()), this, SLOT(onLitChanged()));
    }
    // The rig goes first, since the sample is cut to its length. Clearing the rest drops a wait
    // left from the former source, and takeSample then restarts the timer, so an old rest cannot
    // end the new one early. With a null source both reads give empty lists.
    readRig();
    setRest(false, false);
    takeSample();
    emit sourceChanged();
}

void StageLights::setArea(const QRectF &area)
{
    if (area == m_area)
        return;
    m_area = area;
    repaint();
    emit areaChanged();
}

void StageLights::setCell(qreal cell)
{
    if (qFuzzyCompare(cell, m_cell))
        return;
    m_cell = cell;
    repaint();
    // The cell shares its notify signal with the area, so bindings on either are evaluated again.
    emit areaChanged();
}

void StageLights::setLineColour(const QColor &colour)
{
    if (colour == m_lineColour)
        return;
    m_lineColour = colour;
    repaint();
    emit coloursChanged();
}

void StageLights::setCalmColour(const QColor &colour)
{
    if (colour == m_calmColour)
        return;
    m_calmColour = colour;
    repaint();
    emit coloursChanged();
}

void StageLights::setLabelColour(const QColor &colour)
{
    if (colour == m_labelColour)
        return;
    m_labelColour = colour;
    repaint();
    emit coloursChanged();
}

void StageLights::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // The picture is painted in the item's own coordinates, so a mere move leaves it valid; only a
    // new size needs another.
    if (newGeometry.size() != oldGeometry.size())
        repaint();
}

void StageLights::readRig()
{
    const int before = int(m_rig.size());
    m_rig.clear();
    const QVariantList rows = m_source ? m_source->property("fixtures").toList() : QVariantList();
    m_rig.reserve(rows.size());
    for (const QVariant &row : rows) {
        const QVariantMap fields = row.toMap();
        Fixture fixture;
        fixture.x = numberOf(fields.value(QStringLiteral("x")));
        fixture.y = numberOf(fields.value(QStringLiteral("y")));
        // A missing, non-numeric or negative count becomes 1, so each light has at least one head
        // to draw; 2.7 becomes 2.
        fixture.heads = std::max(1, int(numberOf(fields.value(QStringLiteral("heads")))));
        const QVariant aimed = fields.value(QStringLiteral("aimed"));
        // Only a real bool counts: text such as "true" or the number 1 leaves the light without
        // lens and stalk.
        fixture.aimed = aimed.metaType().id() == QMetaType::Bool && aimed.toBool();
        const QVariant label = fields.value(QStringLiteral("label"));
        fixture.label = label.isValid() ? label.toString() : QString();
        m_rig.append(fixture);
    }
    // Readings follow the lights by place, as the sample after this one will.
    m_readings.resize(m_rig.size());
    repaint();
    if (before != m_rig.size())
        emit countChanged();
}

void StageLights::onLitChanged()
{
    // However many signals arrive while resting, they leave just this one flag. The values are
    // fetched when the rest ends, so the sample taken then is the newest and those between are
    // skipped.
    if (m_resting) {
        setRest(true, true);
        return;
    }
    takeSample();
}

void StageLights::takeSample()
{
    QElapsedTimer cost;
    cost.start();
    // A source without "states" yields an invalid variant, whose type does not match below, and
    // the sample is read from "lit" instead.
    const QVariant states = m_source ? m_source->property("states") : QVariant();
    if (states.metaType() == QMetaType::fromType<QList<StageTap::FixtureState>>())
        readStates(states.value<QList<StageTap::FixtureState>>());
    else
        readRows(m_source ? m_source->property("lit").toList() : QVariantList());
    setRest(true, false);
    repaint();
    // Taken after repaint, which has just raised m_wanted: this serial is the first whose picture
    // holds the sample. A painting already under way has a lower one and does not count as showing
    // it.
    m_sampleWanted = m_wanted;
    m_drawing = true;
    // Zeroed for each sample; updatePaintNode adds to it from the render thread, hence the atomic.
    m_showCostNs = 0;
    // Measured this late so that the cost includes the copying of the scene in repaint and
    // whatever the restChanged handlers do, not just the reading.
    m_sampleCostNs = cost.nsecsElapsed();
    // Until a frame shows the sample the timer acts as the limit on the draw; onFrameSwapped stops
    // it.
    m_rest.start(LongestDrawMs);
}

void StageLights::readStates(const QList<StageTap::FixtureState> &states)
{
    // Resets each light to unread, so nothing of the former sample survives. With 3 states for 5
    // lights, lights 3 and 4 stay unread; states beyond the rig are ignored.
    m_readings.fill(Reading(), m_rig.size());
    const qsizetype reach = std::min(states.size(), m_rig.size());
    for (qsizetype i = 0; i < reach; ++i) {
        const StageTap::FixtureState &state = states.at(i);
        Reading &reading = m_readings[i];
        reading.read = true;
        reading.lit = state.lit;
        reading.colour = state.colour;
        reading.heads = state.heads;
        reading.pan = state.pan;
        reading.tilt = state.tilt;
    }
}

void StageLights::readRows(const QVariantList &rows)
{
    m_readings.fill(Reading(), m_rig.size());
    const qsizetype reach = std::min(rows.size(), m_rig.size());
    for (qsizetype i = 0; i < reach; ++i) {
        const QVariantMap fields = rows.at(i).toMap();
        Reading &reading = m_readings[i];
        reading.read = true;
        const QVariant lit = fields.value(QStringLiteral("lit"));
        reading.lit = lit.metaType().id() == QMetaType::Bool && lit.toBool();
        const QVariant colour = fields.value(QStringLiteral("colour"));
        // A row without a colour is black, while a row without pan or tilt keeps the defaults of
        // 0.5 and 0.3; a pan that is present but not a number becomes 0.
        reading.colour = colour.isValid() ? colourOf(colour) : QColor(Qt::black);
        const QVariantList heads = fields.value(QStringLiteral("heads")).toList();
        reading.heads.reserve(heads.size());
        for (const QVariant &head : heads)
            reading.heads.append(colourOf(head));
        const QVariant pan = fields.value(QStringLiteral("pan"));
        if (pan.isValid())
            reading.pan = numberOf(pan);
        const QVariant tilt = fields.value(QStringLiteral("tilt"));
        if (tilt.isValid())
            reading.tilt = numberOf(tilt);
    }
}

StageLights::Scene StageLights::scene() const
{
    Scene scene;
    scene.rig = m_rig;
    scene.readings = m_readings;
    scene.area = m_area;
    scene.cell = m_cell;
    scene.line = m_lineColour;
    scene.calm = m_calmColour;
    scene.label = m_labelColour;
    scene.ratio = window() ? window()->effectiveDevicePixelRatio() : 1;
    // The size is in device pixels, rounded up so the last partial pixel is covered: a width of
    // 100.5 at ratio 1.5 is 150.75, so 151.
    scene.size = QSize(int(std::ceil(width() * scene.ratio)), int(std::ceil(height() * scene.ratio)));
    return scene;
}

void StageLights::repaint()
{
    // Each request gets a new serial even if no painting starts for it. Three requests during one
    // painting only set m_again, and a single further painting then covers all three.
    ++m_wanted;
    if (m_painting)
        m_again = true;
    else
        startPainting();
    settleUpToDate();
}

void StageLights::settleUpToDate()
{
    // All four must hold: nothing being painted, nothing asked for since, no finished picture
    // still to be handed over, and the newest serial shown. The signal is sent only when the
    // answer changes.
    const bool now = !m_painting && !m_again && !m_newPicture && m_shown == m_wanted;
    if (now == m_upToDate)
        return;
    m_upToDate = now;
    emit upToDateChanged();
}

void StageLights::startPainting()
{
    m_painting = true;
    // Cleared before the scene is copied: the copy and the serial below cover every request made
    // so far, so only later ones need another painting.
    m_again = false;
    const quint64 serial = m_wanted;
    const QPointer<StageLights> self(this);
    // The pool paints from lists of its own. Lists shared with the item would be written in
    // place by this thread as soon as it finds itself their only holder, and Qt's check for that
    // does not wait for the pool thread's last read of them.
    Scene painted = scene();
    painted.rig.detach();
    painted.readings.detach();
    km::startOnPool([self, serial, scene = std::move(painted)] {
        QImage picture = paintScene(scene);
        // Back on the thread that owns the item; the item may have gone by then.
        km::postCall(QCoreApplication::instance(), [self, serial, picture = std::move(picture)] {
            if (self)
                self->onPicture(serial, picture);
        });
    });
}

void StageLights::onPicture(quint64 serial, const QImage &picture)
{
    m_painting = false;
    m_picture = picture;
    m_pictureOf = serial;
    m_newPicture = true;
    // Asks for a sync, in which updatePaintNode takes the picture up. It comes before the next
    // painting starts, so under constant requests finished pictures still reach the screen.
    update();
    if (m_again)
        startPainting();
    // A window that draws nothing never hands the picture back: the sample has landed.
    if (!window() && serial >= m_sampleWanted && m_drawing)
        onFrameSwapped();
}

QSGNode *StageLights::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    QElapsedTimer cost;
    cost.start();
    auto *node = static_cast<QSGImageNode *>(old);
    // No picture yet, or one of an empty size. This returns before m_shown moves on, so a sample
    // waiting for it is ended by the LongestDrawMs timer.
    if (m_picture.isNull()) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = window()->createImageNode();
        // The node deletes its former texture when given a new one; without this each new picture
        // would leak one.
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
    }
    // The upload happens once per picture; other updates of the item reuse the texture. The serial
    // is marked as shown only here, where the picture really reaches the node.
    if (m_newPicture) {
        m_newPicture = false;
        node->setTexture(window()->createTextureFromImage(m_picture));
        m_shown = m_pictureOf;
    }
    // Back from pixels to item units, so the image is not stretched: 151 pixels at ratio 1.5 are
    // about 100.67 wide, slightly past an item of 100.5.
    const qreal ratio = m_picture.devicePixelRatio();
    node->setRect(QRectF(0, 0, m_picture.width() / ratio, m_picture.height() / ratio));
    m_showCostNs += cost.nsecsElapsed();
    return node;
}

void StageLights::onFrameSwapped()
{
    // Runs for every frame, before the early return, because a picture that carries no new sample,
    // such as after a colour change, also has to settle the property.
    settleUpToDate();
    // The frame that showed the sample's picture, or a later one.
    if (!m_drawing || m_shown < m_sampleWanted)
        return;
    m_drawing = false;
    m_rest.stop();
    // Whole milliseconds, rounded down: 2 ms to sample and 0.5 ms to show give 7.5, so a rest of 7
    // ms. Anything under 1 ms ends the rest at once.
    const qint64 rest = RestFactor * (m_sampleCostNs + m_showCostNs) / 1000000;
    if (rest > 0)
        m_rest.start(int(std::min<qint64>(rest, LongestDrawMs)));
    else
        endRest();
}

void StageLights::endRest()
{
    // Also reached when the draw ran out of time; clearing the flag keeps a late frame from
    // starting a rest for a sample already given up.
    m_drawing = false;
    // Kept aside because setRest clears it, and clearing comes before takeSample so that the new
    // sample starts from a clean state.
    const bool waiting = m_waiting;
    setRest(false, false);
    if (waiting)
        takeSample();
}

void StageLights::setRest(bool resting, bool waiting)
{
    // Both flags share one signal, so they are set together and announced once per real change.
    if (resting == m_resting && waiting == m_waiting)
        return;
    m_resting = resting;
    m_waiting = waiting;
    emit restChanged();
}

void StageLights::itemChange(ItemChange change, const ItemChangeData &data)
{
    if (change == ItemSceneChange) {
        // The item may move from one window to another or to none; the old window's frames must no
        // longer count as this item's.
        disconnect(m_frameConnection);
        disconnect(m_animatedConnection);
        disconnect(m_syncConnection);
        if (data.window) {
            // Queued because frameSwapped may be emitted on the render thread, while the handler
            // touches the timer and properties of the item's thread.
            m_frameConnection = connect(data.window, &QQuickWindow::frameSwapped, this, &StageLights::onFrameSwapped,
                                        Qt::QueuedConnection);
            // updatePaintNode runs on the window's render thread, which Qt lets read what this
            // thread left (the picture, its serial) because the window asks for the sync only
            // after it has animated, and this thread waits until the sync is done. These two mark
            // that hand-over for a ThreadSanitizer build, which cannot see Qt's lock; they do
            // nothing in any other build (see platform/handoverorder.h).
            m_animatedConnection = connect(
                data.window, &QQuickWindow::afterAnimating, this, [this] { releaseHandOver(this); },
                Qt::DirectConnection);
            // Direct, like the one above, so that each mark is made on the thread that emits the
            // signal.
            m_syncConnection = connect(
                data.window, &QQuickWindow::beforeSynchronizing, this, [this] { acquireHandOver(this); },
                Qt::DirectConnection);
            // Another window may have another pixel ratio, which sets the size of the picture.
            repaint();
        }
    }
    QQuickItem::itemChange(change, data);
}

QRectF StageLights::headsBox(const Scene &scene, int index)
{
    const Fixture &fixture = scene.rig.at(index);
    const double width = scene.cell * fixture.heads;
    const double centreX = scene.area.x() + scene.area.width() * fixture.x;
    // Flipped, since y grows downwards on screen but towards the back on the stage. In an area 400
    // by 200 at the origin with cell 10, a light at x 0.25, y 0.25 with 4 heads is centred on
    // (100, 150), and its box is (80, 145, 40, 10).
    const double centreY = scene.area.y() + scene.area.height() * (1 - fixture.y);
    return QRectF(centreX - width / 2, centreY - scene.cell / 2, width, scene.cell);
}

bool StageLights::isOn(const Scene &scene, int index)
{
    return scene.readings.at(index).read && scene.readings.at(index).lit;
}

QColor StageLights::tintOf(const Scene &scene, int index)
{
    const Reading &reading = scene.readings.at(index);
    return reading.read && reading.colour.isValid() ? reading.colour : QColor(Qt::black);
}

QColor StageLights::headColour(const Scene &scene, int index, int head)
{
    const Reading &reading = scene.readings.at(index);
    // A sample may list fewer heads than the rig gives the light; the rest take the light's own
    // colour, or black if it is unread.
    if (reading.read && head < reading.heads.size())
        return reading.heads.at(head);
    return tintOf(scene, index);
}

QColor StageLights::borderOf(const Scene &scene, int index, const QColor &head)
{
    // lighter(140) raises the brightness by 40 percent, so a black head of a lit light keeps a
    // black border.
    return isOn(scene, index) ? head.lighter(140) : scene.line;
}

int StageLights::labelPixelSize(qreal cell)
{
    // Nine pixels is the floor: cell 13 gives 5.46 and so 9, cell 30 gives 12.6 and so 12.
    return int(std::floor(std::max(9.0, 0.42 * cell)));
}

// Runs on a pool thread, so it is static and works only from the scene passed in; reading the item
// from here would race with its own thread.
QImage StageLights::paintScene(const Scene &scene)
{
    QImage picture(scene.size, QImage::Format_ARGB32_Premultiplied);
    // With the ratio set, the painter takes item coordinates and scales them itself, so the code
    // below does not multiply by it.
    picture.setDevicePixelRatio(scene.ratio);
    picture.fill(Qt::transparent);
    // An item without size, or a failed allocation, gives a null image, on which a painter cannot
    // begin.
    if (picture.isNull())
        return picture;
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QFont font;
    font.setPixelSize(labelPixelSize(scene.cell));
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const double cell = scene.cell;
    for (int i = 0; i < scene.rig.size(); ++i) {
        const Fixture &fixture = scene.rig.at(i);
        const Reading &reading = scene.readings.at(i);
        const bool on = isOn(scene, i);
        const QColor tint = tintOf(scene, i);
        const QRectF box = headsBox(scene, i);
        const QPointF centre = box.center();

        // Behind the light, so that a lit one reads from across a dark room.
        if (on) {
            // With cell 10, a single head's glow is 26 by 26 with radius 13, a circle; a bar of 4
            // gets 56 by 26 with round ends.
            const QRectF glow = box.adjusted(-0.8 * cell, -0.8 * cell, 0.8 * cell, 0.8 * cell);
            QColor faint = tint;
            faint.setAlphaF(float(faint.alphaF() * GlowOpacity));
            painter.setPen(Qt::NoPen);
            painter.setBrush(faint);
            const double radius = std::min(glow.width(), glow.height()) / 2;
            painter.drawRoundedRect(glow, radius, radius);
        }

        // One square per head, so a bar reads as its lamps and a chase walks; the border lies
        // inside the head, as a rectangle's does.
        const double radius = fixture.heads == 1 ? cell / 2 : cell / 4;
        // The outline is drawn half a pen inside the square, so the corner shrinks with it: a lone
        // head with cell 10 is a 9 by 9 square with radius 4.5, again a circle.
        const double inner = std::max(0.0, radius - 0.5);
        for (int head = 0; head < fixture.heads; ++head) {
            const QRectF square(box.x() + head * cell, box.y(), cell, cell);
            const QColor colour = headColour(scene, i, head);
            painter.setPen(QPen(borderOf(scene, i, colour), 1));
            painter.setBrush(colour);
            painter.drawRoundedRect(square.adjusted(0.5, 0.5, -0.5, -0.5), inner, inner);
        }

        // A mover's lens, and its stalk where it points: pan sweeps a half-turn through
        // downstage (straight down), tilt stretches the throw.
        if (fixture.aimed) {
            const double lens = 1.35 * cell;
            painter.setPen(QPen(scene.calm, 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(centre, lens / 2 - 0.5, lens / 2 - 0.5);
            // Pan 0.5 gives angle 0 and the direction (0, 1), straight down; pan 0 gives (-1, 0),
            // left, and pan 1 right. With cell 10 and tilt 0.3 the stalk is 11 long.
            const double angle = (reading.pan - 0.5) * M_PI;
            const double reach = cell * (0.8 + reading.tilt);
            QColor stalk = on ? tint : scene.calm;
            stalk.setAlphaF(float(stalk.alphaF() * StalkOpacity));
            painter.setPen(QPen(stalk, 2, Qt::SolidLine, Qt::FlatCap));
            painter.drawLine(centre, centre + QPointF(std::sin(angle), std::cos(angle)) * reach);
        }

        // Only where there is room: a label cut to a stub says less than none. Drawn as typed.
        if (labelsShown(cell) && !fixture.label.isEmpty()) {
            // At least four cells wide, so that a single head's name is not cut to the width of
            // its head; longer text is elided.
            const double width = std::max(box.width(), 4 * cell);
            painter.setPen(on ? scene.label : scene.calm);
            painter.drawText(QRectF(centre.x() - width / 2, box.bottom() + 3, width, metrics.height()),
                             Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
                             metrics.elidedText(fixture.label, Qt::ElideRight, width));
        }
    }
    return picture;
}

QVariantMap StageLights::light(int index) const
{
    if (index < 0 || index >= m_rig.size())
        return {};
    // Built from the present state through the same helpers as the painting, so it can be ahead of
    // the screen until upToDate is true.
    const Scene now = scene();
    const Fixture &fixture = m_rig.at(index);
    const Reading &reading = m_readings.at(index);
    const bool on = isOn(now, index);
    const QRectF box = headsBox(now, index);
    QVariantList heads;
    QVariantList borders;
    for (int head = 0; head < fixture.heads; ++head) {
        const QColor colour = headColour(now, index, head);
        heads.append(colour);
        borders.append(borderOf(now, index, colour));
    }
    QVariantMap shown {
        {QStringLiteral("x"), box.x()},
        {QStringLiteral("y"), box.y()},
        {QStringLiteral("width"), box.width()},
        {QStringLiteral("height"), box.height()},
        {QStringLiteral("cell"), m_cell},
        {QStringLiteral("on"), on},
        {QStringLiteral("heads"), heads},
        {QStringLiteral("borders"), borders},
        {QStringLiteral("glow"), on},
        {QStringLiteral("label"),
         QVariantMap {{QStringLiteral("shown"), labelsShown(m_cell)},
                      {QStringLiteral("text"), fixture.label},
                      {QStringLiteral("pixelSize"), labelPixelSize(m_cell)},
                      {QStringLiteral("colour"), on ? m_labelColour : m_calmColour}}},
    };
    if (fixture.aimed) {
        const double angle = (reading.pan - 0.5) * M_PI;
        // The rotation is in degrees clockwise from pointing right, as the y axis runs down: pan
        // 0.5 gives 90, pan 0 gives 180, pan 1 gives 0. The formulas repeat those in paintScene
        // and must change with them; the colour here is without StalkOpacity.
        shown.insert(QStringLiteral("stalk"),
                     QVariantMap {{QStringLiteral("rotation"), std::atan2(std::cos(angle), std::sin(angle)) * 180 / M_PI},
                                  {QStringLiteral("length"), m_cell * (0.8 + reading.tilt)},
                                  {QStringLiteral("colour"), on ? tintOf(now, index) : m_calmColour}});
    }
    return shown;
}

} // namespace km::ui
