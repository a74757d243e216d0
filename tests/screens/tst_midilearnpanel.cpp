// MIDI learn pressed on the app controls panel over the real stage input: a MIDI line read from
// FIFOs through the ALSA raw MIDI reader, tapped into the stage input as start-up taps it, the
// stage bus and the screens' stage app controller over a show folder, and the panel in a window
// clicked as a thumb would.

#include "kmtest.h"
#include "testfiles.h"
#include "../app/triggerrecorder.h"
#include "../platform/fakemidifolder.h"
#include "../ui/stageappsetups.h"
#include "../video/walltest.h"

#include "app/midiinput.h"
#include "app/miditriggerdecoder.h"
#include "platform/alsarawmidi.h"
#include "show/loadshow.h"
#include "show/stageappfolder.h"
#include "stage/stageactivitylog.h"
#include "stage/stagebus.h"
#include "stage/stagebussetup.h"
#include "stage/stagehost.h"
#include "stage/stageinputhost.h"
#include "stage/stageinputsetup.h"
#include "ui/stageappcontroller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(Kelmarra_UiPlugin)

using namespace km;
using namespace km::test;

namespace {

// The screens reach the controller as "stage.app".
class StageStub : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *app READ app CONSTANT)
public:
    explicit StageStub(QObject *app) : m_app(app) {}
    QObject *app() const { return m_app; }

private:
    QObject *m_app;
};

// The panel inside a loader, so that a test can take it away (Tonight left) and bring it back;
// bound to the controller and passing its presses on as the Tonight page does.
const char *const kWindow = "import QtQuick\n"
                            "import QtQuick.Window\n"
                            "import Kelmarra.Ui\n"
                            "Window {\n"
                            "    width: 1000; height: 1300; visible: true; color: Theme.bg\n"
                            "    Component.onCompleted: { Theme.compact = false; Theme.wide = true }\n"
                            "    Loader {\n"
                            "        objectName: \"holder\"\n"
                            "        x: 0; y: 0\n"
                            "        sourceComponent: Component { AppControlsPanel {\n"
                            "            width: 1000\n"
                            "            channel: stage.app.midiControlChannel ? stage.app.midiControlChannel : 0\n"
                            "            live: stage.app.midiLive === true\n"
                            "            learning: stage.app.learning ? stage.app.learning : \"\"\n"
                            "            learnNote: stage.app.learnNote ? stage.app.learnNote : \"\"\n"
                            "            rows: stage.app.midiRows ? stage.app.midiRows : []\n"
                            "            appLoaded: stage.app.present === true\n"
                            "            onLearnPressed: function(key) { stage.app.beginLearn(key) }\n"
                            "            onResetPressed: function(key) { stage.app.resetLearn(key) }\n"
                            "            onStopLearningPressed: stage.app.cancelLearn()\n"
                            "            onPutAllBackPressed: stage.app.resetAllLearn()\n"
                            "        } }\n"
                            "    }\n"
                            "}\n";

const QString kNode = QStringLiteral("midiC1D0");

struct LearnRig {
    QTemporaryDir dir;
    LoadedShow loaded;
    StageHost stage;
    StageInputHost input;
    FakeMidiFolder midi;
    TriggerRecorder lights;
    std::unique_ptr<MidiTriggerDecoder> decoder;
    std::unique_ptr<MidiInput> line;
    ui::StageAppController controller;
    std::unique_ptr<StageStub> stub;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;
    int writer = -1;

    ~LearnRig()
    {
        if (writer >= 0)
            ::close(writer);
        engine.reset();
        if (line)
            line->close();
        input.stop();
    }

    QString stateFolder() const { return dir.filePath(QStringLiteral("st")); }
    QString learnedFile() const { return stateFolder() + QStringLiteral("/stage-controls.json"); }

    // The show's bus and stage input as start-up starts them, the MIDI line open on the fake
    // folder with its tap into the stage input, and the controller over them.
    bool start(const QString &showFolder)
    {
        loaded = loadShow(showFolder);
        if (!loaded.ok || !dir.isValid() || !QDir().mkpath(stateFolder()))
            return false;
        const Show &show = loaded.show;
        const StageAppFolder found = readStageAppFolder(show.stageApp, loaded.folder);
        StageBusSetup bus = stageBusSetupFor(loaded, found);
        bus.stateFolder = stateFolder();
        if (!stage.start(bus, &loaded.show))
            return false;

        if (!midi.addLine(kNode)
            || !midi.writeInfo(QStringLiteral("cards"), " 1 [UM1            ]: USB-Audio - UM-ONE\n"))
            return false;
        decoder = std::make_unique<MidiTriggerDecoder>(&lights);
        decoder->setChannel(show.triggerChannel);
        decoder->setIgnoredChannel(show.stageApp.controlMap.controlChannel);
        line = std::make_unique<MidiInput>(decoder.get(),
                                           std::make_unique<AlsaRawMidiBackend>(midi.devices(), midi.soundInfo()));
        line->setTap([this](const QByteArray &bytes) { input.feedMidi(bytes); });
        if (!line->open(0, nullptr))
            return false;
        writer = midi.openWriter(kNode);

        StageInputSetup in = stageInputSetupFor(show, found, stateFolder());
        in.midiOpen = line->isOpen();
        if (writer < 0 || !input.start(in, &stage))
            return false;

        ui::StageAppWiring wiring;
        wiring.show = &loaded.show;
        wiring.stageHost = &stage;
        wiring.inputHost = &input;
        wiring.showFolder = loaded.folder;
        wiring.appFolder = QDir(loaded.folder).absoluteFilePath(show.stageApp.folder);
        wiring.appFolderFacts = found;
        wiring.midiOpen = line->isOpen();
        wiring.stateFolder = stateFolder();
        controller.attach(wiring);

        stub = std::make_unique<StageStub>(&controller);
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->rootContext()->setContextProperty(QStringLiteral("stage"), stub.get());
        engine->loadData(kWindow, QUrl(QStringLiteral("qrc:/midi-learn-panel-test.qml")));
        if (engine->rootObjects().isEmpty())
            return false;
        window = qobject_cast<QQuickWindow *>(engine->rootObjects().constFirst());
        return window && QTest::qWaitForWindowExposed(window);
    }

    bool send(const char *hex) { return writeAll(writer, QByteArray::fromHex(hex)); }

    static QQuickItem *under(QQuickItem *item, const QString &name)
    {
        if (item->objectName() == name)
            return item;
        const QList<QQuickItem *> children = item->childItems();
        for (QQuickItem *child : children) {
            if (QQuickItem *found = under(child, name))
                return found;
        }
        return nullptr;
    }

    QQuickItem *named(const QString &name) const { return under(window->contentItem(), name); }
    QQuickItem *row(const QString &key) const { return named(QStringLiteral("midiRow:") + key); }

    // Waits for the next drawn frame, by which the layouts have placed what just changed.
    void settle() const
    {
        QSignalSpy drawn(window, &QQuickWindow::frameSwapped);
        window->update();
        drawn.wait(2000);
    }

    bool tapAt(QQuickItem *item, QPointF at) const
    {
        settle();
        if (!item || !item->isVisible())
            return false;
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, item->mapToScene(at).toPoint());
        return true;
    }
    bool tap(QQuickItem *item) const { return item && tapAt(item, QPointF(item->width() / 2, item->height() / 2)); }
    // A row pressed a quarter of the way in, where its label is.
    bool tapRow(const QString &key) const
    {
        QQuickItem *item = row(key);
        return item && tapAt(item, QPointF(item->width() / 4, item->height() / 2));
    }
    bool tapReset(const QString &key) const
    {
        QQuickItem *item = row(key);
        return item && tap(under(item, QStringLiteral("rowResetArea")));
    }
    bool tapButton(const QString &name) const { return tap(named(name)); }

    QString textOf(QQuickItem *item) const { return item ? item->property("text").toString() : QString(); }
    QString note() const
    {
        QQuickItem *item = named(QStringLiteral("learnNote"));
        return item && item->isVisible() ? textOf(item) : QString();
    }
    // What a row shows: its binding word, and "learned" and "Reset" when they are up.
    QStringList rowWords(const QString &key) const
    {
        settle();
        QQuickItem *item = row(key);
        if (!item)
            return {QStringLiteral("(no row)")};
        QStringList words {textOf(under(item, QStringLiteral("rowBinding")))};
        if (under(item, QStringLiteral("rowLearned"))->isVisible())
            words << QStringLiteral("learned");
        if (under(item, QStringLiteral("rowReset"))->isVisible())
            words << QStringLiteral("Reset");
        return words;
    }
    QStringList waitingRows() const
    {
        settle();
        QStringList keys;
        for (const QVariant &entry : controller.midiRows()) {
            const QString key = entry.toMap().value(QStringLiteral("key")).toString();
            if (rowWords(key).constFirst() == QLatin1String("waiting"))
                keys << key;
        }
        return keys;
    }

    QByteArray learnedBytes() const
    {
        QFile file(learnedFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The console's "app log" lines from MIDI, as "text  verdict".
    QStringList midiLog()
    {
        QList<StageActivityEntry> entries;
        StageBus *bus = stage.bus();
        QMetaObject::invokeMethod(
            bus, [&entries, bus] { entries = bus->activity().recent(50); }, Qt::BlockingQueuedConnection);
        QStringList lines;
        for (const StageActivityEntry &entry : std::as_const(entries)) {
            if (entry.source == QLatin1String("midi"))
                lines << entry.text + QStringLiteral("  ") + entry.verdict;
        }
        return lines;
    }

    void setPanelShown(bool shown) const
    {
        named(QStringLiteral("holder"))->setProperty("active", shown);
        settle();
    }
};

QString stageAppShow() { return dataPath(QStringLiteral("shows/stage-app")); }

} // namespace

class TestMidiLearnPanel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void learnAControlChangeAndAProgramChange();
    void refusedAndIgnoredChannels();
    void putThemAllBack();
    void learningOutlivesThePanel();
};

void TestMidiLearnPanel::initTestCase()
{
    KM_SKIP_UNLESS_GUI();
    QStandardPaths::setTestModeEnabled(true);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

void TestMidiLearnPanel::learnAControlChangeAndAProgramChange()
{
    LearnRig rig;
    QVERIFY(rig.start(stageAppShow()));
    QCOMPARE(rig.textOf(rig.named(QStringLiteral("channelLine"))), QStringLiteral("Channel 1, listening."));
    QCOMPARE(rig.rowWords(QStringLiteral("app.visible:true")), QStringList {"not set"});

    QVERIFY(rig.tapRow(QStringLiteral("app.visible:true")));
    QCOMPARE(rig.rowWords(QStringLiteral("app.visible:true")), QStringList {"waiting"});
    QCOMPARE(rig.note(), QStringLiteral("Move the pad or the knob you want."));
    QVERIFY(rig.named(QStringLiteral("stopLearning"))->isVisible());

    QVERIFY(rig.send("B01440")); // CC 20, value 64, channel 1
    QTRY_COMPARE(rig.note(), QStringLiteral("Learned cc 20."));
    QCOMPARE(rig.rowWords(QStringLiteral("app.visible:true")), (QStringList {"CC 20", "learned", "Reset"}));
    QVERIFY(!rig.named(QStringLiteral("stopLearning"))->isVisible());
    // Written out the way the file keeps a learned control: the app, then one entry per row.
    QCOMPARE(rig.learnedBytes(),
             QByteArray("{\n"
                        "  \"v\": 1,\n"
                        "  \"app_id\": \"quiz\",\n"
                        "  \"entries\": [\n"
                        "    {\n"
                        "      \"key\": \"app.visible:true\",\n"
                        "      \"kind\": \"cc\",\n"
                        "      \"number\": 20\n"
                        "    }\n"
                        "  ]\n"
                        "}\n"));

    // The learned control now shows the page layer.
    QVERIFY(rig.send("B01440"));
    QTRY_COMPARE(rig.midiLog(), QStringList {"app.visible true  ok"});

    QVERIFY(rig.tapRow(QStringLiteral("app.reload")));
    QVERIFY(rig.send("C000")); // program change 0, channel 1
    QTRY_COMPARE(rig.note(), QStringLiteral("Learned pc 0."));
    QCOMPARE(rig.rowWords(QStringLiteral("app.reload")), (QStringList {"Program 0", "learned", "Reset"}));
    const QByteArray both = rig.learnedBytes();
    QVERIFY2(both.contains("\"key\": \"app.reload\",\n      \"kind\": \"pc\",\n      \"number\": 0\n"), both.constData());
    QVERIFY(both.contains("\"key\": \"app.visible:true\""));

    // Reset on one row puts that one back and leaves the other.
    QVERIFY(rig.tapReset(QStringLiteral("app.visible:true")));
    QTRY_COMPARE(rig.rowWords(QStringLiteral("app.visible:true")), QStringList {"not set"});
    QCOMPARE(rig.note(), QStringLiteral("Put back the way the show wrote it."));
    QVERIFY(!rig.learnedBytes().contains("app.visible:true"));
    QVERIFY(rig.learnedBytes().contains("app.reload"));
}

void TestMidiLearnPanel::refusedAndIgnoredChannels()
{
    LearnRig rig;
    QVERIFY(rig.start(stageAppShow()));
    QSignalSpy said(&rig.controller, &ui::StageAppController::said);
    const QString key = QStringLiteral("app.visible:true");

    // A control on another channel than the two the show names is not this player's: the row
    // goes on waiting.
    QVERIFY(rig.tapRow(key));
    QVERIFY(rig.send("B41440")); // CC 20 on channel 5
    QTest::qWait(300);
    QCOMPARE(rig.waitingRows(), QStringList {key});
    QCOMPARE(rig.note(), QStringLiteral("Move the pad or the knob you want."));

    // A pad on the light trigger channel is refused with both channels named, on the panel and
    // on the screens' message line; nothing is bound and no row waits.
    const QString refused = QStringLiteral(
        "that control is on MIDI channel 2, which is the light trigger channel; move it to channel 1 and try again");
    QVERIFY(rig.send("912864")); // note 40 on channel 2
    QTRY_COMPARE(rig.note(), refused);
    QCOMPARE(said.count(), 1);
    QCOMPARE(said.first().first().toString(), refused);
    QCOMPARE(rig.waitingRows(), QStringList {});
    QCOMPARE(rig.rowWords(key), QStringList {"not set"});
    QVERIFY(!QFileInfo::exists(rig.learnedFile()));
    QVERIFY(!rig.named(QStringLiteral("stopLearning"))->isVisible());
}

void TestMidiLearnPanel::putThemAllBack()
{
    LearnRig rig;
    QVERIFY(rig.start(stageAppShow()));
    QVERIFY(rig.tapButton(QStringLiteral("putAllBack")));
    QCOMPARE(rig.note(), QStringLiteral("Nothing was learned on this machine."));

    const struct {
        const char *key;
        const char *message;
        const char *learned;
    } three[] = {{"app.visible:true", "B01440", "Learned cc 20."},
                 {"app.visible:false", "B01540", "Learned cc 21."},
                 {"page:vote", "903064", "Learned note 48."}};
    for (const auto &one : three) {
        QVERIFY(rig.tapRow(QLatin1String(one.key)));
        QVERIFY(rig.send(one.message));
        QTRY_COMPARE(rig.note(), QLatin1String(one.learned));
    }
    QVERIFY(rig.tapButton(QStringLiteral("putAllBack")));
    QTRY_COMPARE(rig.note(), QStringLiteral("3 put back the way the show wrote them."));
    for (const auto &one : three)
        QCOMPARE(rig.rowWords(QLatin1String(one.key)), QStringList {"not set"});
    // The show's own binding stays as written.
    QCOMPARE(rig.rowWords(QStringLiteral("app.opacity")), QStringList {"CC 7"});
    QVERIFY(!rig.learnedBytes().contains("\"key\""));
    QVERIFY(rig.tapButton(QStringLiteral("putAllBack")));
    QCOMPARE(rig.note(), QStringLiteral("Nothing was learned on this machine."));
}

// Learning stays armed while Tonight is away: the row that waited takes the first control on
// the channel later, keeps it on disk, and is drawn learned when the panel comes back.
void TestMidiLearnPanel::learningOutlivesThePanel()
{
    LearnRig rig;
    QVERIFY(rig.start(stageAppShow()));
    const QString key = QStringLiteral("app.reload");
    QVERIFY(rig.tapRow(key));
    QCOMPARE(rig.waitingRows(), QStringList {key});

    rig.setPanelShown(false);
    QVERIFY(!rig.row(key));
    rig.setPanelShown(true);
    QCOMPARE(rig.waitingRows(), QStringList {key});
    QCOMPARE(rig.note(), QStringLiteral("Move the pad or the knob you want."));

    rig.setPanelShown(false);
    QVERIFY(rig.send("B01640")); // CC 22, channel 1
    QTRY_COMPARE(rig.controller.learnNote(), QStringLiteral("Learned cc 22."));
    QVERIFY(rig.learnedBytes().contains("\"key\": \"app.reload\",\n      \"kind\": \"cc\",\n      \"number\": 22\n"));
    rig.setPanelShown(true);
    QCOMPARE(rig.rowWords(key), (QStringList {"CC 22", "learned", "Reset"}));
    QCOMPARE(rig.waitingRows(), QStringList {});
}

KM_TEST(TestMidiLearnPanel, "tst_midilearnpanel")
#include "tst_midilearnpanel.moc"
