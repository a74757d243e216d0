// kmui-shot: draws one file of the screens' module in a window of a given size, on the typed
// fakes or on a real back end, and reports what a person would see.
//
//   kmui-shot [options] [WHAT]
//     WHAT           Main (the default), a file of Kelmarra.Ui by name (RunningPage, StageView),
//                    or a .qml file by its path. A page or component fills the window.
//     --size WxH     the window, 420x860 unless given; Theme's shape flags follow it
//     --fake FILE    values for the fakes, a JSON object {"stage": {...}, "preview": {...},
//                    "app": {...}} of property names and values (fakeback.h lists them)
//     --show FOLDER  the real back end instead: the show, the venue stage, the lamp check, the
//                    stage tap, an output to nowhere, the player and the trigger tap
//     --set N=V      before drawing, sets property N of the drawn item, or stage.N, preview.N
//                    or app.N of the fakes; V is read as JSON when it parses, else as text
//     --eval EXPR    runs a JavaScript expression in the drawn item's context once it is up
//                    ("stage.fireCue(0)"); may be given more than once, run in order
//     --wait MS      how long to let it settle before looking, 400 unless given
//     --where TEXT   prints "TEXT: X Y", the centre in window pixels of the first shown item
//                    whose text or objectName is TEXT; exit code 1 when there is none
//     --touch        prints every press target smaller than Theme.tap, one line each; exit
//                    code 2 when there is any
//     --out FILE     writes what the window shows as a PNG
//
// Offscreen and drawn in software unless QT_QPA_PLATFORM says otherwise. Every QML warning is
// printed on standard error, and makes the exit code 3 when nothing worse happened.
//
//   build/tests/kmui-shot RunningPage --size 1280x800 --fake running.json --out running.png
//   build/tests/kmui-shot Main --show tests/data/shows/running --eval "stage.fireCue(0)" --where Songs

#include "fakeback.h"
#include "screenbench.h"

#include "../../app/screensrig.h"
#include "show/loadshow.h"
#include "ui/stageappcontroller.h"
#include "ui/stagepreview.h"
#include "ui/stageremotedirectory.h"
#include "ui/uicore/stagelink.h"

#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <memory>

Q_IMPORT_QML_PLUGIN(Kelmarra_UiPlugin)

namespace {

void say(FILE *to, const QString &line)
{
    std::fprintf(to, "%s\n", line.toUtf8().constData());
    std::fflush(to);
}

QVariant parsedValue(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson("[" + text.toUtf8() + "]", &error);
    if (error.error == QJsonParseError::NoError && document.isArray() && document.array().size() == 1)
        return document.array().first().toVariant();
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("what"), QStringLiteral("Main, a file of the module, or a .qml path"));
    const QCommandLineOption sizeOption(QStringLiteral("size"), QStringLiteral("window size"), QStringLiteral("WxH"),
                                        QStringLiteral("420x860"));
    const QCommandLineOption fakeOption(QStringLiteral("fake"), QStringLiteral("fake values"), QStringLiteral("file"));
    const QCommandLineOption showOption(QStringLiteral("show"), QStringLiteral("real back end"), QStringLiteral("folder"));
    const QCommandLineOption setOption(QStringLiteral("set"), QStringLiteral("a property"), QStringLiteral("name=value"));
    const QCommandLineOption evalOption(QStringLiteral("eval"), QStringLiteral("an expression"), QStringLiteral("js"));
    const QCommandLineOption waitOption(QStringLiteral("wait"), QStringLiteral("settle time"), QStringLiteral("ms"),
                                        QStringLiteral("400"));
    const QCommandLineOption whereOption(QStringLiteral("where"), QStringLiteral("find words"), QStringLiteral("text"));
    const QCommandLineOption touchOption(QStringLiteral("touch"), QStringLiteral("check press sizes"));
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("PNG file"), QStringLiteral("file"));
    parser.addOptions({sizeOption, fakeOption, showOption, setOption, evalOption, waitOption, whereOption, touchOption,
                       outOption});
    parser.addHelpOption();
    parser.process(app);

    const QStringList sizeParts = parser.value(sizeOption).split(QLatin1Char('x'));
    const QSize size(sizeParts.value(0).toInt(), sizeParts.value(1).toInt());
    if (size.width() <= 0 || size.height() <= 0) {
        say(stderr, QStringLiteral("kmui-shot: --size takes WIDTHxHEIGHT, such as 420x860"));
        return 64;
    }
    const QString what = parser.positionalArguments().value(0, QStringLiteral("Main"));

    qmlRegisterAnonymousType<km::ui::StageLink>("Kelmarra.Ui", 1);
    qmlRegisterAnonymousType<km::ui::StageAppController>("Kelmarra.Ui", 1);
    qmlRegisterAnonymousType<km::ui::StageRemoteDirectory>("Kelmarra.Ui", 1);
    qmlRegisterAnonymousType<km::test::FakeApp>("Kelmarra.Bench", 1);

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    int warnings = 0;
    QObject::connect(&engine, &QQmlEngine::warnings, [&warnings](const QList<QQmlError> &errors) {
        for (const QQmlError &error : errors) {
            ++warnings;
            say(stderr, QStringLiteral("warning: ") + error.toString());
        }
    });

    // The back end: fakes, or the real parts over a show.
    km::test::FakeStage fakeStage;
    km::test::FakePreview fakePreview;
    QObject *stage = &fakeStage;
    QObject *preview = &fakePreview;
    std::unique_ptr<km::test::ScreensRig> rig;
    std::unique_ptr<km::ui::StagePreview> realPreview;
    if (parser.isSet(showOption)) {
        km::test::isolateConfig();
        const QString folder = parser.value(showOption);
        const km::LoadedShow loaded = km::loadShow(folder);
        if (!loaded.ok) {
            say(stderr, QStringLiteral("kmui-shot: the show in %1 would not load").arg(folder));
            return 66;
        }
        rig = std::make_unique<km::test::ScreensRig>();
        rig->useShow(loaded.show, folder);
        rig->build();
        realPreview = std::make_unique<km::ui::StagePreview>(rig->stageTap.get(), &rig->tonight);
        rig->controller->setPreview(realPreview.get());
        stage = rig->controller.get();
        preview = realPreview.get();
    } else if (parser.isSet(fakeOption)) {
        QFile file(parser.value(fakeOption));
        if (!file.open(QIODevice::ReadOnly)) {
            say(stderr, QStringLiteral("kmui-shot: cannot read %1").arg(file.fileName()));
            return 66;
        }
        const QVariantMap values = QJsonDocument::fromJson(file.read(1 << 20)).toVariant().toMap();
        QString why;
        if (!km::test::applyValues(&fakeStage, values.value(QStringLiteral("stage")).toMap(), &why)
            || !km::test::applyValues(&fakePreview, values.value(QStringLiteral("preview")).toMap(), &why)
            || !km::test::applyValues(fakeStage.app(), values.value(QStringLiteral("app")).toMap(), &why)) {
            say(stderr, QStringLiteral("kmui-shot: ") + why);
            return 65;
        }
    }

    // --set: the fakes' values first, the drawn item's after it is begun.
    QVariantMap itemValues;
    for (const QString &entry : parser.values(setOption)) {
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        if (equals <= 0) {
            say(stderr, QStringLiteral("kmui-shot: --set takes NAME=VALUE"));
            return 64;
        }
        const QString name = entry.left(equals);
        const QVariant value = parsedValue(entry.mid(equals + 1));
        QObject *target = nullptr;
        QString property = name;
        for (auto [prefix, object] : {std::pair<QString, QObject *> {QStringLiteral("stage."), stage},
                                      {QStringLiteral("preview."), preview},
                                      {QStringLiteral("app."), stage->property("app").value<QObject *>()}}) {
            if (name.startsWith(prefix)) {
                target = object;
                property = name.mid(prefix.size());
            }
        }
        if (!target) {
            itemValues.insert(name, value);
            continue;
        }
        QString why;
        if (!km::test::applyValues(target, {{property, value}}, &why)) {
            say(stderr, QStringLiteral("kmui-shot: ") + why);
            return 65;
        }
    }

    QString why;
    if (!km::test::setWindowShape(&engine, size, &why)) {
        say(stderr, QStringLiteral("kmui-shot: the module would not load: ") + why);
        return 70;
    }
    QQmlContext *context = km::test::fakeContext(&engine, stage, preview, &engine);
    context->setContextProperty(QStringLiteral("startWidth"), size.width());
    context->setContextProperty(QStringLiteral("startHeight"), size.height());
    QQmlComponent component(&engine, km::test::screenFileUrl(what));
    QObject *made = component.isError() ? nullptr : component.beginCreate(context);
    if (!made) {
        say(stderr, QStringLiteral("kmui-shot: %1 would not build: %2").arg(what, component.errorString().trimmed()));
        return 70;
    }
    for (auto it = itemValues.cbegin(); it != itemValues.cend(); ++it) {
        if (!made->setProperty(it.key().toUtf8().constData(), it.value())) {
            say(stderr, QStringLiteral("kmui-shot: %1 has no property '%2' that takes %3")
                            .arg(what, it.key(), it.value().toString()));
            return 65;
        }
    }

    QQuickWindow *window = qobject_cast<QQuickWindow *>(made);
    std::unique_ptr<QQuickWindow> ownWindow;
    if (!window) {
        ownWindow = std::make_unique<QQuickWindow>();
        window = ownWindow.get();
        window->setColor(QColor(0x0C, 0x0E, 0x12)); // Theme.bg, behind a page drawn alone
        auto *item = qobject_cast<QQuickItem *>(made);
        if (!item) {
            say(stderr, QStringLiteral("kmui-shot: %1 is neither a window nor an item").arg(what));
            return 70;
        }
        item->setParentItem(window->contentItem());
        item->setSize(size);
    }
    component.completeCreate();
    window->resize(size);
    window->show();

    for (const QString &expression : parser.values(evalOption)) {
        QQmlExpression run(qmlContext(made), made, expression);
        run.evaluate();
        if (run.hasError()) {
            say(stderr, QStringLiteral("kmui-shot: --eval %1: %2").arg(expression, run.error().toString()));
            return 65;
        }
    }

    int result = 0;
    QTimer::singleShot(parser.value(waitOption).toInt(), &app, [&] {
        QQuickItem *root = window->contentItem();
        for (const QString &words : parser.values(whereOption)) {
            QQuickItem *found = km::test::findShown(root, words);
            if (!found) {
                say(stdout, QStringLiteral("%1: not shown").arg(words));
                result = 1;
                continue;
            }
            const QPointF centre = found->mapToScene(QPointF(found->width() / 2, found->height() / 2));
            say(stdout, QStringLiteral("%1: %2 %3").arg(words).arg(qRound(centre.x())).arg(qRound(centre.y())));
        }
        if (parser.isSet(touchOption)) {
            const QStringList offenders = km::test::touchOffenders(root, km::test::themeTap(&engine));
            for (const QString &line : offenders)
                say(stdout, QStringLiteral("too small to press: ") + line);
            if (!offenders.isEmpty() && result == 0)
                result = 2;
        }
        if (parser.isSet(outOption)) {
            const QImage image = window->grabWindow();
            if (image.isNull() || !image.save(parser.value(outOption), "PNG")) {
                say(stderr, QStringLiteral("kmui-shot: could not write %1").arg(parser.value(outOption)));
                result = 73;
            }
        }
        if (warnings > 0 && result == 0)
            result = 3;
        app.quit();
    });
    app.exec();
    window->hide();
    // The drawn item goes before the back end it binds to.
    delete made;
    ownWindow.reset();
    return result;
}
