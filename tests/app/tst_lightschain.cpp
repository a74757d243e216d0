#include "kmtest.h"
#include "recordingoutput.h"

#include "../dmx/loopbacknet.h"
#include "artnetnode.h"
#include "screensrig.h"

#include "dmx/artnetoutput.h"
#include "engine/cuecompiler.h"
#include "show/showindex.h"
#include "ui/lightrowsmodel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <functional>
#include <numbers>

using namespace km::test;
using km::ui::StageController;

// The Lights screen's presses on the chain the player runs in screens mode: the controller over
// the demo show, the venue stage with its book in a folder of the test's, the lamp check output,
// the stage tap and Art-Net to a node on 127.0.0.2 in a network of the test's own. Each press is
// checked by the sentence the screen shows, the row it reads next, the book on the disk and the
// slots the node receives, against the same show written the way tonight plays it.

namespace {

const QString kRig = QStringLiteral("the-anchor");

// The demo song "Harbour Lights": a police strobe runs at 140 s; the next cue ("Spots on the
// singer", from 144 s) stands still, fully in, at 150 s.
constexpr double kBefore = 140000;
constexpr double kNextCue = 150000;

QByteArray dark() { return QByteArray(512, '\0'); }

QByteArray setSlots(QByteArray frame, int first, std::initializer_list<int> values)
{
    int slot = first;
    for (int value : values)
        frame[slot++ - 1] = char(value);
    return frame;
}

// The demo as a show edited in its file, before it is opened: what tonight's venue should play.
km::Show demoWrittenAs(const std::function<void(km::Show &)> &edit)
{
    km::Show show = km::loadShow(demoFolder()).show;
    if (edit)
        edit(show);
    return show;
}

qsizetype placeOf(const km::Show &show, const QString &fixtureId)
{
    for (qsizetype i = 0; i < show.mainRig.fixtures.size(); ++i) {
        if (show.mainRig.fixtures.at(i).fixtureId == fixtureId)
            return i;
    }
    qFatal("the demo has no light %s", qPrintable(fixtureId));
}

km::Fixture *lightIn(km::Show &show, const QString &fixtureId)
{
    return &show.mainRig.fixtures[placeOf(show, fixtureId)];
}

// The player over a show, on a clock moved by hand, writing to a recording: the reference a
// press is compared with.
struct Reference {
    ScreensRig rig;
    RecordingOutput *wire = nullptr;
    double now = 0;

    explicit Reference(const std::function<void(km::Show &)> &edit)
    {
        auto recording = std::make_unique<RecordingOutput>();
        wire = recording.get();
        rig.output = std::move(recording);
        rig.useShow(demoWrittenAs(edit), demoFolder());
        rig.build();
        rig.player->setClockForTesting([this] { return now; });
        rig.player->play();
    }

    // Every universe's frame at t.
    QHash<int, QByteArray> framesAt(double t)
    {
        now = t;
        wire->take();
        rig.player->tick();
        QHash<int, QByteArray> frames;
        for (const RecordedWrite &write : wire->take())
            frames.insert(write.universe, write.frame);
        return frames;
    }
};

// What the show written that way sends at t, played from the top with the same stops as a chain.
QHash<int, QByteArray> showFrames(const std::function<void(km::Show &)> &edit, double t)
{
    Reference reference(edit);
    reference.framesAt(kBefore);
    return reference.framesAt(t);
}

// Tonight's room as the show's own stage.
void inTheRoom(km::Show &show);

// Puts a folder with a file in it where the book goes, so that no save can replace it.
bool blockBook(const QString &path)
{
    QFile::remove(path);
    QFile kept(path + QStringLiteral("/kept.txt"));
    return QDir().mkpath(path) && kept.open(QIODevice::WriteOnly) && kept.write("x") == 1;
}

// The rows model's rows, each as a map of its roles by name: what the screen's rows read.
QVariantList rowsShown(const km::ui::LightRowsModel &model)
{
    QVariantList rows;
    const QHash<int, QByteArray> roles = model.roleNames();
    for (int i = 0; i < model.rowCount(); ++i) {
        QVariantMap row;
        for (auto it = roles.cbegin(); it != roles.cend(); ++it)
            row.insert(QString::fromLatin1(it.value()), model.data(model.index(i), it.key()));
        rows.append(row);
    }
    return rows;
}

// The screens' chain over the demo, sending Art-Net to a node on 127.0.0.2.
struct LightsChain {
    ScreensRig rig;
    LatestFrames node;
    double now = 0;
    QStringList said;          // what the screen's feedback line showed, in order
    QVariantList rowsAtChange; // the rows the screen had at the last venueChanged
    QString flashingAtChange;

    // Plays the demo from the top, with a fixture library of one sixteen-channel model. False,
    // with why, when Art-Net cannot run here.
    bool start(QString *why)
    {
        const int line = int(km::ArtNetOutput::lines().indexOf(QStringLiteral("127.0.0.1")));
        if (line < 0) {
            *why = QStringLiteral("no loopback line for Art-Net");
            return false;
        }
        if (!node.listen("127.0.0.2", why))
            return false;
        rig.output = std::make_unique<km::ArtNetOutput>(line, QStringLiteral("127.0.0.2"));
        if (!rig.loadDemo()) {
            *why = QStringLiteral("the demo show did not load");
            return false;
        }
        rig.libraryFile = rig.dir.filePath(QStringLiteral("library.json"));
        QFile library(rig.libraryFile);
        if (!library.open(QIODevice::WriteOnly)
            || library.write(R"({"format":"ostrabell.fixture_catalog","content_sha256":"one","profiles":[
                   {"profile_id":"acme.wash16","name":"Wash 16","manufacturer":"Acme","channels":
                    ["dim","dim_fine","red","red_fine","green","green_fine","blue","blue_fine",
                     "white","white_fine","amber","uv","strobe","zoom","focus","speed"]}]})")
                < 0) {
            *why = QStringLiteral("no fixture library could be written");
            return false;
        }
        library.close();
        rig.build();
        StageController &stage = *rig.controller;
        QObject::connect(&stage, &StageController::said, &stage, [this](const QString &words) { said << words; });
        QObject::connect(&stage, &StageController::venueChanged, &stage, [this] {
            rowsAtChange = rowsShown(*rig.controller->lightRows());
            flashingAtChange = rig.controller->flashing();
        });
        rig.player->setClockForTesting([this] { return now; });
        rig.player->play();
        framesAt(0);
        return true;
    }

    StageController &stage() { return *rig.controller; }
    QString bookPath() const { return rig.dir.filePath(QStringLiteral("venues.json")); }

    // The frames the node holds after the tick at t, per show universe (Art-Net 0 is universe 1).
    QHash<int, QByteArray> framesAt(double t)
    {
        now = t;
        node.drain();
        rig.player->tick();
        node.drain();
        QHash<int, QByteArray> frames;
        for (auto it = node.latest.cbegin(); it != node.latest.cend(); ++it)
            frames.insert(it.key() + 1, it.value());
        return frames;
    }

    // Says words and returns them, dropping what was said before.
    QStringList take()
    {
        QStringList out;
        out.swap(said);
        return out;
    }
};

// One row as the screen draws it: "label | words | tags", tags from absent, changed, swapped,
// extra and flashing; "(no row)" when the light has none.
QString rowOf(const QVariantList &rows, const QString &fixtureId, const QString &flashing)
{
    for (const QVariant &value : rows) {
        const QVariantMap row = value.toMap();
        if (row.value(QStringLiteral("fixtureId")).toString() != fixtureId)
            continue;
        QStringList tags;
        for (const char *flag : {"absent", "changed", "swapped", "extra"}) {
            if (row.value(QLatin1String(flag)).toBool())
                tags << QLatin1String(flag);
        }
        if (flashing == fixtureId)
            tags << QStringLiteral("flashing");
        const QString calibrated = row.value(QStringLiteral("calibrated")).toString();
        if (!calibrated.isEmpty())
            tags << QStringLiteral("calibrated=") + calibrated;
        return QStringLiteral("%1 | %2 | %3")
            .arg(row.value(QStringLiteral("label")).toString(), row.value(QStringLiteral("words")).toString(),
                 tags.join(QLatin1Char(' ')));
    }
    return QStringLiteral("(no row)");
}

// The book as saved with only the default room, holding these notes and extra lights.
QByteArray defaultBook(const char *fixtures, const char *clones)
{
    return QStringLiteral(R"({"format":"kelmarra.venues","tonight":"default","venues":[{"clones":%2,"fixtures":%1,)"
                          R"("name":"Default","venue_id":"default"}],"version":1})")
        .arg(QLatin1String(fixtures), QLatin1String(clones))
        .toUtf8();
}

QByteArray compactFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("(no file)");
    return QJsonDocument::fromJson(file.readAll()).toJson(QJsonDocument::Compact);
}

// One press of a row's verb, as the screen makes it: "flash <id>" ("flash" alone stops),
// "absent <id>", "present <id>", "address <id> <n>", "model <id> <profile>", "add <id> <n>",
// "remove <id>", "reset <id>". Every light here is on universe 1.
void press(StageController &stage, const QString &step)
{
    const QStringList w = step.split(QLatin1Char(' '));
    const QString verb = w.value(0);
    const QString id = w.value(1);
    if (verb == QLatin1String("flash"))
        stage.flashLight(id);
    else if (verb == QLatin1String("absent"))
        stage.dropLight(kRig, id, true);
    else if (verb == QLatin1String("present"))
        stage.dropLight(kRig, id, false);
    else if (verb == QLatin1String("address"))
        stage.moveLight(kRig, id, 1, w.value(2).toInt());
    else if (verb == QLatin1String("model"))
        stage.swapLight(kRig, id, w.value(2));
    else if (verb == QLatin1String("add"))
        stage.addExtraLight(kRig, id, 1, w.value(2).toInt());
    else if (verb == QLatin1String("remove"))
        stage.removeExtraLight(kRig, id);
    else if (verb == QLatin1String("reset"))
        stage.resetLight(kRig, id);
    else
        qFatal("unknown step %s", qPrintable(step));
}

struct VerbCase {
    const char *name;
    QStringList before; // presses made first
    QString press;
    QString words;
    QString rowId;
    QString row;
    QByteArray book; // the whole saved book, compact; "(no file)" when nothing was saved
    // The show written the way tonight should now play; null for a flash, whose frames are fixed.
    std::function<void(km::Show &)> written;
};

const QList<VerbCase> &verbCases()
{
    const auto asWritten = [](km::Show &) {};
    static const QList<VerbCase> cases {
        {"flash", {}, "flash par-back-1", "Flashing one light. Walk over and find it.", "par-back-1",
         "RGB par, back truss 1 | LED Par RGB, 3-channel mode (3ch), address 11 | flashing", "(no file)", nullptr},
        {"stop flashing", {"flash par-back-1"}, "flash", "Lights back to the show.", "par-back-1",
         "RGB par, back truss 1 | LED Par RGB, 3-channel mode (3ch), address 11 | ", "(no file)", asWritten},
        {"not here", {}, "absent par-back-1", "Not here tonight; its cues light nothing.", "par-back-1",
         "RGB par, back truss 1 | LED Par RGB, 3-channel mode (3ch), address 11 | absent changed",
         defaultBook(R"([{"absent":true,"fixture_id":"par-back-1","rig_id":"the-anchor"}])", "[]"),
         [](km::Show &show) { show.mainRig.fixtures.removeAt(placeOf(show, QStringLiteral("par-back-1"))); }},
        {"it is here", {"absent par-back-1"}, "present par-back-1", "Back in the show.", "par-back-1",
         "RGB par, back truss 1 | LED Par RGB, 3-channel mode (3ch), address 11 | ", defaultBook("[]", "[]"),
         asWritten},
        {"set address", {}, "address par-back-1 300", "RGB par, back truss 1 answers at address 300 tonight.",
         "par-back-1", "RGB par, back truss 1 | LED Par RGB, 3-channel mode (3ch), address 300 | changed",
         defaultBook(R"([{"address":300,"fixture_id":"par-back-1","rig_id":"the-anchor"}])", "[]"),
         [](km::Show &show) { lightIn(show, QStringLiteral("par-back-1"))->address = 300; }},
        {"model", {}, "model par-back-4 par-rgbw-6ch",
         "RGB par, back truss 4 is a LED Par RGBW, 6-channel mode tonight.", "par-back-4",
         "RGB par, back truss 4 | LED Par RGBW, 6-channel mode (6ch), address 20 | changed swapped",
         defaultBook(R"([{"fixture_id":"par-back-4","profile_id":"par-rgbw-6ch","rig_id":"the-anchor"}])", "[]"),
         [](km::Show &show) { lightIn(show, QStringLiteral("par-back-4"))->profileId = QStringLiteral("par-rgbw-6ch"); }},
        {"model back to the show's own", {"model par-back-4 par-rgbw-6ch"}, "model par-back-4 par-rgb-3ch",
         "RGB par, back truss 4 is the show's own model again.", "par-back-4",
         "RGB par, back truss 4 | LED Par RGB, 3-channel mode (3ch), address 20 | ", defaultBook("[]", "[]"),
         asWritten},
        {"add one", {}, "add par-back-1 300", "An extra light follows RGB par, back truss 1 at address 300.",
         "par-back-1-2", "RGB par, back truss 1 (extra) | LED Par RGB, 3-channel mode (3ch), address 300 | changed extra",
         // 0.15 of the width plus 0.06 beside the light it follows, at its depth.
         defaultBook("[]", R"([{"address":300,"fixture_id":"par-back-1-2","of":"par-back-1","rig_id":"the-anchor",)"
                           R"("universe":1,"x":0.21,"y":0.95}])"),
         [](km::Show &show) {
             const qsizetype at = placeOf(show, QStringLiteral("par-back-1"));
             km::Fixture copy = show.mainRig.fixtures.at(at);
             copy.fixtureId = QStringLiteral("par-back-1-2");
             copy.address = 300;
             show.mainRig.fixtures.insert(at + 1, copy);
         }},
        {"remove", {"add par-back-1 300"}, "remove par-back-1-2", "Extra light removed.", "par-back-1-2", "(no row)",
         defaultBook("[]", "[]"), asWritten},
        {"reset", {"address par-back-1 300", "absent par-back-1"}, "reset par-back-1", "As the show was written.",
         "par-back-1", "RGB par, back truss 1 | LED Par RGB, 3-channel mode (3ch), address 11 | ",
         defaultBook("[]", "[]"), asWritten},
    };
    return cases;
}

// --- Where a moving head points, worked out from the stage's geometry alone

struct PanTilt {
    double pan = 0.5;
    double tilt = 0.5;
};

// A head hung upside down at (hx, hy) (stage fractions), hz metres up, facing the front with no
// trims, lighting (tx, ty) at tz metres on a stage w by d metres. Pan spans 540 degrees and tilt
// 270, both centred on 0.5; tilt leans from straight down, and a hung head's pan runs the other
// way round. Of the two ways to reach a point, the one nearer the middle of the pan travel.
PanTilt hungHeadAt(double hx, double hy, double hz, double tx, double ty, double tz, double w, double d)
{
    const double dx = (tx - hx) * w;
    const double dy = (ty - hy) * d;
    const double dz = tz - hz;
    const double degrees = 180 / std::numbers::pi;
    double lean = std::atan2(std::hypot(dx, dy), -dz) * degrees;
    double turn = std::atan2(dx, dy) * degrees;
    if (std::abs(turn) > 90) { // leaning the other way round is the shorter turn
        turn += turn > 0 ? -180 : 180;
        lean = -lean;
    }
    return {0.5 + turn / 540, 0.5 + lean / 270};
}

// A 16-bit axis as the wire carries it, coarse then fine.
int axisOnWire(const QByteArray &frame, int slot)
{
    return int(quint8(frame.at(slot - 1))) * 256 + int(quint8(frame.at(slot)));
}

int axisValue(double share) { return int(std::lround(share * 65535)); }

// The demo's left moving head: universe 2 at 11, pan and tilt 16-bit at 11 to 14.
const QString kHead = QStringLiteral("mover-l");
constexpr int kHeadAddress = 11;
// Where it really hangs in tonight's room, 10 by 6 m: not where the show put it (0.3, 0.85).
constexpr double kRoomW = 10;
constexpr double kRoomD = 6;
constexpr double kHangX = 0.36;
constexpr double kHangY = 0.8;
constexpr double kHangZ = 3.4;

// The floor spots the walk-through names, in order: front left, front right, back centre.
const double kSpots[3][2] = {{0.12, 0.12}, {0.88, 0.12}, {0.5, 0.85}};

void inTheRoom(km::Show &show)
{
    show.mainRig.stageWidth = kRoomW;
    show.mainRig.stageDepth = kRoomD;
}

// Starts the walk-through of the left head and steers it onto the three spots from where it
// really hangs, marking each; the sentences are taken.
bool walkThrough(LightsChain &c, double t)
{
    c.stage().setStageSize(kRoomW, kRoomD);
    c.stage().startCalibration(kRig, kHead);
    c.framesAt(t);
    PanTilt at {0.5, 0.5}; // the head's home
    for (const auto &spot : kSpots) {
        const PanTilt want = hungHeadAt(kHangX, kHangY, kHangZ, spot[0], spot[1], 0, kRoomW, kRoomD);
        c.stage().nudgeHead(want.pan - at.pan, want.tilt - at.tilt);
        at = want;
        const QByteArray frame = c.framesAt(t += 25).value(2);
        if (axisOnWire(frame, kHeadAddress) != axisValue(want.pan)
            || axisOnWire(frame, kHeadAddress + 2) != axisValue(want.tilt))
            return false;
        c.stage().markCalibration();
    }
    c.take();
    return true;
}

// The frames of a cue of that look alone, fully in, as the cue compiler makes them for the show.
QHash<int, QByteArray> asOneCue(const km::Show &show, const QString &lookId)
{
    km::Cue cue;
    cue.lookId = lookId;
    cue.durationMs = 3600000;
    const km::ChannelValues compiled = km::compileCues(QList<km::Cue> {cue}, km::lookIndex(show), show.mainRig,
                                                       km::profileIndex(show), 1000, QStringLiteral("linear"));
    QHash<int, QByteArray> frames {{1, dark()}, {2, dark()}};
    for (const km::ChannelValues::Entry entry : compiled)
        frames[entry.universe][entry.channel - 1] = char(entry.value);
    return frames;
}

} // namespace

class TestLightsChain : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void verbs_data();
    void verbs();
    void unkeptEdit_data();
    void unkeptEdit();
    void sixteenChannelsAtTheTop();
    void calibrateAHead();
    void marksThatCannotFit();
    void calibrationUnkept();
    void aimedLookAsTheCompilerPlaysIt_data();
    void aimedLookAsTheCompilerPlaysIt();
    void lookAndWalkThroughTakeTurns();

private:
    QString m_noNetwork;
    std::unique_ptr<LightsChain> m_chain;
};

void TestLightsChain::initTestCase()
{
    isolateConfig();
    QString why;
    if (!enterOwnNetwork(&why))
        m_noNetwork = QStringLiteral("no network of its own for this test: ") + why;
}

// Every case starts on a chain of its own, the song at 140 s.
void TestLightsChain::init()
{
    if (!m_noNetwork.isEmpty())
        QSKIP(qPrintable(m_noNetwork));
    m_chain = std::make_unique<LightsChain>();
    QString why;
    QVERIFY2(m_chain->start(&why), qPrintable(why));
    m_chain->framesAt(kBefore);
}

void TestLightsChain::cleanup() { m_chain.reset(); }

void TestLightsChain::verbs_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < verbCases().size(); ++i)
        QTest::newRow(verbCases().at(i).name) << i;
}

void TestLightsChain::verbs()
{
    QFETCH(int, index);
    const VerbCase &verb = verbCases().at(index);
    LightsChain &c = *m_chain;
    for (const QString &step : verb.before)
        press(c.stage(), step);
    c.take();

    press(c.stage(), verb.press);
    QCOMPARE(c.take(), QStringList {verb.words});
    QCOMPARE(rowOf(c.rowsAtChange, verb.rowId, c.flashingAtChange), verb.row);
    QCOMPARE(compactFile(c.bookPath()), verb.book);

    const QHash<int, QByteArray> frames = c.framesAt(kNextCue);
    if (!verb.written) {
        // That light alone at full, every other slot of every universe dark.
        QCOMPARE(frames.value(1), setSlots(dark(), 11, {255, 255, 255}));
        QCOMPARE(frames.value(2), dark());
        return;
    }
    const QHash<int, QByteArray> wanted = showFrames(verb.written, kNextCue);
    QVERIFY(wanted.value(1) != dark());
    QCOMPARE(frames.value(1), wanted.value(1));
    QCOMPARE(frames.value(2), wanted.value(2));
}

void TestLightsChain::unkeptEdit_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<QString>("rowId");
    QTest::addColumn<QString>("row");
    QTest::newRow("not here") << "absent par-back-1" << "Not here tonight; its cues light nothing" << "par-back-1"
                              << "RGB par, back truss 1 | LED Par RGB, 3-channel mode (3ch), address 11 | absent changed";
    QTest::newRow("add one") << "add par-back-1 300" << "An extra light follows RGB par, back truss 1 at address 300"
                             << "par-back-1-2"
                             << "RGB par, back truss 1 (extra) | LED Par RGB, 3-channel mode (3ch), address 300 | "
                                "changed extra";
}

// A book that cannot be written (a folder stands where the file goes): the edit plays tonight,
// and the feedback line says the next start will not have it.
void TestLightsChain::unkeptEdit()
{
    QFETCH(QString, step);
    QFETCH(QString, sentence);
    QFETCH(QString, rowId);
    QFETCH(QString, row);
    LightsChain &c = *m_chain;
    QVERIFY(blockBook(c.bookPath()));

    press(c.stage(), step);
    const QStringList said = c.take();
    QCOMPARE(said.size(), 1);
    const QString head = sentence + QStringLiteral("; this machine could not keep it: could not write '%1': ").arg(c.bookPath());
    QVERIFY2(said.first().startsWith(head) && said.first().size() > head.size() + 1 && said.first().endsWith('.'),
             qPrintable(said.first()));
    QCOMPARE(c.stage().activity().first(), said.first());
    QCOMPARE(rowOf(c.rowsAtChange, rowId, QString()), row);
    QVERIFY(QFileInfo(c.bookPath()).isDir());
    QCOMPARE(QDir(c.bookPath()).entryList(QDir::Files), QStringList {"kept.txt"});

    const QByteArray next = c.framesAt(kNextCue).value(1);
    const QByteArray show = showFrames(nullptr, kNextCue).value(1);
    QVERIFY(show.mid(10, 3) != QByteArray(3, '\0'));
    if (step.startsWith(QLatin1String("absent"))) {
        QCOMPARE(next.mid(10, 3), QByteArray(3, '\0'));
    } else {
        QCOMPARE(next.mid(299, 3), show.mid(10, 3));
        QCOMPARE(next.mid(10, 3), show.mid(10, 3));
    }
}

// A light of sixteen channels added at the top of the universe starts where its last channel is
// slot 512.
void TestLightsChain::sixteenChannelsAtTheTop()
{
    LightsChain &c = *m_chain;
    c.stage().swapLight(kRig, QStringLiteral("par-front-4"), QStringLiteral("acme.wash16"));
    QCOMPARE(c.take(), QStringList {"RGBW par, front truss 4 is a Wash 16 tonight."});
    c.stage().addExtraLight(kRig, QStringLiteral("par-front-4"), 1, 512);
    // 512 - 16 + 1.
    QCOMPARE(c.take(), QStringList {"An extra light follows RGBW par, front truss 4 at address 497."});
    QCOMPARE(rowOf(c.rowsAtChange, QStringLiteral("par-front-4-2"), QString()),
             QStringLiteral("RGBW par, front truss 4 (extra) | Wash 16 (16ch), address 497 | changed extra"));
    const QJsonObject extra = QJsonDocument::fromJson(QByteArray(compactFile(c.bookPath())))
                                  .object()["venues"].toArray().at(0).toObject()["clones"].toArray().at(0).toObject();
    QCOMPARE(extra.value("address").toInt(), 497);
    QCOMPARE(extra.value("universe").toInt(), 1);

    // Flashed, each of the two lights all its channels that make light: the copy's sixteen end
    // at slot 512 and are the ones the light it follows has at 49 to 64.
    c.stage().flashLight(QStringLiteral("par-front-4"));
    const QByteArray followed = c.framesAt(kNextCue).value(1);
    QVERIFY(followed.mid(48, 16) != QByteArray(16, '\0'));
    QCOMPARE(followed.mid(0, 48), QByteArray(48, '\0'));
    c.stage().flashLight(QStringLiteral("par-front-4-2"));
    const QByteArray copy = c.framesAt(kNextCue + 25).value(1);
    QCOMPARE(copy.size(), 512);
    QCOMPARE(copy.mid(496, 16), followed.mid(48, 16));
    QCOMPARE(copy.left(496), QByteArray(496, '\0'));
}

void TestLightsChain::calibrateAHead()
{
    LightsChain &c = *m_chain;
    c.stage().setStageSize(kRoomW, kRoomD);
    QCOMPARE(c.take(), QStringList {"The stage is 10 by 6 metres tonight."});
    // Uncalibrated, the next cue ("Spots on the singer") points the head with the pan and tilt
    // the show wrote beside its stage point.
    const PanTilt asWritten {0.4541, 0.2858};
    QByteArray head = c.framesAt(kNextCue).value(2);
    QCOMPARE(axisOnWire(head, kHeadAddress), axisValue(asWritten.pan));
    QCOMPARE(axisOnWire(head, kHeadAddress + 2), axisValue(asWritten.tilt));

    c.stage().startCalibration(kRig, kHead);
    QCOMPARE(c.take(), QStringList {"Moving wash, stage left is lit. Point it at the FRONT LEFT corner, then Mark."});
    QVERIFY(c.stage().calibrating());
    // That head alone, white at full at its home (0.5, 0.5 is 32768: coarse 128, fine 0), the
    // shutter at the open value its model names (255), speed and zoom 0.
    QHash<int, QByteArray> frames = c.framesAt(kNextCue + 25);
    QCOMPARE(frames.value(1), dark());
    QCOMPARE(frames.value(2), setSlots(dark(), kHeadAddress, {128, 0, 128, 0, 0, 255, 255, 255, 255, 255, 255, 0}));
    // One step right: 0.52 of the travel is 34078, coarse 133, fine 30.
    c.stage().nudgeHead(0.02, 0);
    frames = c.framesAt(kNextCue + 50);
    QCOMPARE(frames.value(2), setSlots(dark(), kHeadAddress, {133, 30, 128, 0, 0, 255, 255, 255, 255, 255, 255, 0}));
    c.stage().nudgeHead(-0.02, 0);
    QVERIFY(c.take().isEmpty()); // nudges say nothing

    QVERIFY(walkThrough(c, kNextCue + 75));
    QCOMPARE(c.stage().calibrationMarks(), 3);
    c.stage().finishCalibration();
    QCOMPARE(c.take(), QStringList {"Moving wash, stage left calibrated (0.0 degrees out). Every cue that points it "
                                    "now lands where the show meant."});
    QVERIFY(!c.stage().calibrating());
    QCOMPARE(rowOf(c.rowsAtChange, kHead, QString()),
             QStringLiteral("Moving wash, stage left | LED Moving Wash RGBW, 12-channel mode (12ch), universe 2, "
                            "address 11 | changed calibrated=3-point"));

    // The book holds where it really hangs.
    const QJsonObject venue = QJsonDocument::fromJson(compactFile(c.bookPath())).object()["venues"].toArray().at(0).toObject();
    QCOMPARE(venue["stage"].toObject(), (QJsonObject {{"width_m", 10}, {"depth_m", 6}}));
    const QJsonArray notes = venue["fixtures"].toArray();
    QCOMPARE(notes.size(), 1);
    QCOMPARE(notes.at(0)["fixture_id"].toString(), kHead);
    const QJsonObject pose = notes.at(0)["pose"].toObject();
    QCOMPARE(pose["calibrated"].toString(), QStringLiteral("3-point"));
    QVERIFY(pose["hung"].toBool());
    QVERIFY2(std::abs(pose["x"].toDouble() - kHangX) < 0.002, qPrintable(QString::number(pose["x"].toDouble())));
    QVERIFY2(std::abs(pose["y"].toDouble() - kHangY) < 0.002, qPrintable(QString::number(pose["y"].toDouble())));
    QVERIFY2(std::abs(pose["height_m"].toDouble() - kHangZ) < 0.02,
             qPrintable(QString::number(pose["height_m"].toDouble())));

    // The next cue points it at the look's stage point (0.5 across, 0.2 deep, 1.6 m up) from
    // where it hangs: within a few steps of 65535 (a hundredth of a degree each), and well away
    // from the show's own pan.
    const PanTilt fitted = hungHeadAt(kHangX, kHangY, kHangZ, 0.5, 0.2, 1.6, kRoomW, kRoomD);
    head = c.framesAt(kNextCue + 1000).value(2);
    QVERIFY2(std::abs(axisOnWire(head, kHeadAddress) - axisValue(fitted.pan)) <= 8,
             qPrintable(QStringLiteral("%1 %2").arg(axisOnWire(head, kHeadAddress)).arg(axisValue(fitted.pan))));
    QVERIFY2(std::abs(axisOnWire(head, kHeadAddress + 2) - axisValue(fitted.tilt)) <= 8,
             qPrintable(QStringLiteral("%1 %2").arg(axisOnWire(head, kHeadAddress + 2)).arg(axisValue(fitted.tilt))));
    QVERIFY(std::abs(axisValue(fitted.pan) - axisValue(asWritten.pan)) > 200);
}

// Three marks at one pan and tilt fit no hanging: nothing is kept, the walk-through goes on with
// its marks, and Stop gives the lights back to the show.
void TestLightsChain::marksThatCannotFit()
{
    LightsChain &c = *m_chain;
    c.stage().setStageSize(kRoomW, kRoomD);
    c.stage().startCalibration(kRig, kHead);
    for (int i = 0; i < 3; ++i)
        c.stage().markCalibration();
    const QByteArray book = compactFile(c.bookPath());
    c.take();
    c.stage().finishCalibration();
    const QStringList said = c.take();
    QCOMPARE(said.size(), 1);
    const QRegularExpressionMatch refused =
        QRegularExpression(QStringLiteral("^That did not fit \\((\\d+) degrees out\\)\\. A mark probably landed on the "
                                          "wrong spot - try again, or tick Hangs upside down if the head is the other "
                                          "way up\\.$"))
            .match(said.first());
    QVERIFY2(refused.hasMatch(), qPrintable(said.first()));
    QVERIFY(refused.captured(1).toInt() > 3);
    QVERIFY(c.stage().calibrating());
    QCOMPARE(c.stage().calibrationMarks(), 3);
    QCOMPARE(compactFile(c.bookPath()), book);
    QVERIFY(!book.contains("pose"));
    QCOMPARE(c.framesAt(kNextCue).value(1), dark()); // still the head alone

    c.stage().cancelCalibration();
    QCOMPARE(c.take(), QStringList {"Calibration stopped; nothing was kept."});
    QVERIFY(!c.stage().calibrating());
    const QHash<int, QByteArray> frames = c.framesAt(kNextCue + 25);
    const QHash<int, QByteArray> show = showFrames(inTheRoom, kNextCue + 25);
    QCOMPARE(frames.value(1), show.value(1));
    QCOMPARE(frames.value(2), show.value(2));
}

// The book cannot be written at Done: the fit plays tonight, the walk-through ends and the
// feedback line says the next start will not have it.
void TestLightsChain::calibrationUnkept()
{
    LightsChain &c = *m_chain;
    QVERIFY(walkThrough(c, kBefore + 25));
    QVERIFY(blockBook(c.bookPath()));

    c.stage().finishCalibration();
    const QStringList said = c.take();
    QCOMPARE(said.size(), 1);
    const QString head = QStringLiteral("Moving wash, stage left calibrated (0.0 degrees out). Every cue that points it "
                                        "now lands where the show meant; this machine could not keep it: could not "
                                        "write '%1': ")
                             .arg(c.bookPath());
    QVERIFY2(said.first().startsWith(head) && said.first().endsWith('.'), qPrintable(said.first()));
    QVERIFY(!c.stage().calibrating());
    QCOMPARE(QDir(c.bookPath()).entryList(QDir::Files), QStringList {"kept.txt"});

    const QHash<int, QByteArray> frames = c.framesAt(kNextCue);
    QCOMPARE(frames.value(1), showFrames(inTheRoom, kNextCue).value(1));
    const PanTilt fitted = hungHeadAt(kHangX, kHangY, kHangZ, 0.5, 0.2, 1.6, kRoomW, kRoomD);
    QVERIFY(std::abs(axisOnWire(frames.value(2), kHeadAddress) - axisValue(fitted.pan)) <= 8);
    QVERIFY(std::abs(axisOnWire(frames.value(2), kHeadAddress + 2) - axisValue(fitted.tilt)) <= 8);
}

void TestLightsChain::aimedLookAsTheCompilerPlaysIt_data()
{
    QTest::addColumn<QString>("lookId");
    QTest::addColumn<QString>("name");
    // Every look of the demo that points a head; the blinders also set a raw slot of the front pars.
    for (const auto &[id, name] : std::initializer_list<std::pair<const char *, const char *>> {
             {"preshow", "Pre-show glow"}, {"warm-wash", "Warm wash"}, {"cold-wash", "Cold wash"},
             {"red-blue-split", "Red/blue split"}, {"singer-spots", "Spots on the singer"},
             {"blinders", "Audience blinders"}, {"deep-ocean", "Deep ocean"}, {"ember", "Ember glow"}})
        QTest::newRow(id) << id << name;
}

// Show holds the look on the lights as a cue of that look alone plays it on tonight's rig (a
// stage size that re-points the heads, a swapped par), byte for byte; Back to the show ends it.
void TestLightsChain::aimedLookAsTheCompilerPlaysIt()
{
    QFETCH(QString, lookId);
    QFETCH(QString, name);
    LightsChain &c = *m_chain;
    c.stage().setStageSize(kRoomW, kRoomD);
    c.stage().swapLight(kRig, QStringLiteral("par-back-4"), QStringLiteral("par-rgbw-6ch"));
    c.take();

    c.stage().previewLook(lookId);
    QCOMPARE(c.take(), QStringList {QStringLiteral("Showing '%1'. Look at where the heads land.").arg(name)});
    QCOMPARE(c.stage().previewingLook(), lookId);
    const QHash<int, QByteArray> held = c.framesAt(kBefore + 25);

    const QHash<int, QByteArray> wanted = asOneCue(c.rig.tonight, lookId);
    QVERIFY(wanted.value(2) != dark());
    QCOMPARE(held.value(1), wanted.value(1));
    QCOMPARE(held.value(2), wanted.value(2));

    c.stage().endPreview();
    QCOMPARE(c.take(), QStringList {"Back to the show."});
    QVERIFY(c.stage().previewingLook().isEmpty());
    const QHash<int, QByteArray> show = showFrames(
        [](km::Show &show) {
            inTheRoom(show);
            lightIn(show, QStringLiteral("par-back-4"))->profileId = QStringLiteral("par-rgbw-6ch");
        },
        kNextCue);
    const QHash<int, QByteArray> frames = c.framesAt(kNextCue);
    QCOMPARE(frames.value(1), show.value(1));
    QCOMPARE(frames.value(2), show.value(2));
}

// A head's Calibrate while a look is held ends the hold and lights the head alone; Show during
// a walk-through ends the walk-through and holds the look.
void TestLightsChain::lookAndWalkThroughTakeTurns()
{
    LightsChain &c = *m_chain;
    c.stage().setStageSize(kRoomW, kRoomD);
    c.stage().previewLook(QStringLiteral("warm-wash"));
    c.take();

    c.stage().startCalibration(kRig, kHead);
    QCOMPARE(c.take(), QStringList {"Moving wash, stage left is lit. Point it at the FRONT LEFT corner, then Mark."});
    QVERIFY(c.stage().previewingLook().isEmpty());
    QVERIFY(c.stage().calibrating());
    QHash<int, QByteArray> frames = c.framesAt(kBefore + 25);
    QCOMPARE(frames.value(1), dark());
    QCOMPARE(frames.value(2), setSlots(dark(), kHeadAddress, {128, 0, 128, 0, 0, 255, 255, 255, 255, 255, 255, 0}));

    c.stage().markCalibration();
    c.take();
    // The walk-through ends without a word of its own.
    c.stage().previewLook(QStringLiteral("cold-wash"));
    QCOMPARE(c.take(), QStringList {"Showing 'Cold wash'. Look at where the heads land."});
    QVERIFY(!c.stage().calibrating());
    QCOMPARE(c.stage().calibrationMarks(), 0);
    QCOMPARE(c.stage().previewingLook(), QStringLiteral("cold-wash"));
    frames = c.framesAt(kBefore + 50);
    const QHash<int, QByteArray> wanted = asOneCue(c.rig.tonight, QStringLiteral("cold-wash"));
    QCOMPARE(frames.value(1), wanted.value(1));
    QCOMPARE(frames.value(2), wanted.value(2));
}

KM_TEST(TestLightsChain, "tst_lightschain")
#include "tst_lightschain.moc"
