#pragma once
// The screens' test bench: what the Qt Quick tests (as the context object "bench") and the
// kmui-shot tool share. It draws a file of Kelmarra.Ui on the typed fakes of fakeback.h,
// sets the window-shape flags of Theme as the main window would for a size, finds a shown
// item by its words, and checks that everything a thumb presses is big enough.
//
// In a Qt Quick test:
//     bench.reset()                                   // fresh fakes: bench.stage, .preview, .app
//     bench.stage.armedLine = "Harbour Lights  (1 of 6)"
//     const page = bench.make("RunningPage", testCase, {width: 420, height: 700})
//     bench.shape(420, 860)                           // Theme's compact, wide and low
//     compare(bench.stage.callsTo("seekTo"), ["seekTo(50000)"])
//     compare(bench.touchOffenders(page), [])
// make() builds the file in a context of its own where "stage" and "preview" are the fakes,
// so the same test file can still reach the real controller as "stage" outside it.
//
// Main thread only.

#include "fakeback.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

class QQmlContext;
class QQmlEngine;
class QQuickItem;

namespace km::test {

// A file of the module by its name ("RunningPage"), or a .qml file by its path.
QUrl screenFileUrl(const QString &nameOrPath);

// Sets Theme's compact, wide and low for a window of that size, by the main window's rules.
bool setWindowShape(QQmlEngine *engine, QSize size, QString *why);

// Theme.tap, the least a thumb can hit; 0 when Theme cannot be read.
int themeTap(QQmlEngine *engine);

// Every shown, enabled item under root that takes a press (a MouseArea, a button, an item with
// a tap or drag handler) whose size in the window is under tap either way, one line each:
// its words (or objectName, or type), then its width x height. An item, or the item it sits
// in, may carry a real property "minimumPress" where its layout sets a smaller least size.
QStringList touchOffenders(QQuickItem *root, int tap);

// The first shown item under root whose text or objectName is words; null when none is.
QQuickItem *findShown(QQuickItem *root, const QString &words);

// A context under the engine's own where "stage" and "preview" are the given objects, and the
// main window's start properties are set (the running page, no asked size).
QQmlContext *fakeContext(QQmlEngine *engine, QObject *stage, QObject *preview, QObject *parent);

class ScreenBench : public QObject {
    Q_OBJECT
    Q_PROPERTY(km::test::FakeStage *stage READ stage NOTIFY fakesChanged)
    Q_PROPERTY(km::test::FakePreview *preview READ preview NOTIFY fakesChanged)
    Q_PROPERTY(km::test::FakeApp *app READ app NOTIFY fakesChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY fakesChanged)
    Q_PROPERTY(int tap READ tap CONSTANT)

public:
    explicit ScreenBench(QQmlEngine *engine, QObject *parent = nullptr);

    FakeStage *stage() const { return m_stage; }
    FakePreview *preview() const { return m_preview; }
    FakeApp *app() const { return m_stage ? m_stage->app() : nullptr; }
    QString lastError() const { return m_lastError; }
    int tap() const;

    // New fakes with the back end's resting values; what make() built before keeps the old.
    Q_INVOKABLE void reset();
    // Builds a file of the module (or a .qml path) on the fakes, with the given properties set
    // before it completes, as a child of parent (an item, or null for a window). Null, with the
    // reason in lastError, when it cannot be built.
    Q_INVOKABLE QObject *make(const QString &nameOrPath, QObject *parent, const QVariantMap &properties = {});
    Q_INVOKABLE bool shape(int width, int height);
    Q_INVOKABLE QStringList touchOffenders(QObject *root) const;
    // The back end's choice lists (ui/pickchoices.h), for stand-ins written in QML: they take
    // what the back end gives from the lists a test sets, and work out nothing themselves.
    Q_INVOKABLE QVariantList namedChoices(const QVariantList &rows) const;
    Q_INVOKABLE QVariantList lineChoices(const QStringList &lines) const;
    Q_INVOKABLE QVariantList midiChoices(const QStringList &sockets) const;
    Q_INVOKABLE QVariantList screenChoices(const QStringList &screens) const;
    // A remote player row as the directory hands it out: the row with its "details" line.
    Q_INVOKABLE QVariantMap playerRow(const QVariantMap &player) const;
    Q_INVOKABLE QObject *findShown(QObject *root, const QString &words) const;

signals:
    void fakesChanged();

private:
    QQmlEngine *m_engine;
    QPointer<FakeStage> m_stage;
    QPointer<FakePreview> m_preview;
    QString m_lastError;
};

} // namespace km::test
