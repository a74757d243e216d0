/*
 * Builds QML screens on fake back-end objects and inspects the item trees that come out. The free
 * functions work on a given engine or item; the ScreenBench methods wrap them with the bench's own
 * engine and fakes, and take an item or a window as root. The constructor runs reset(), so make()
 * has a stage and a preview to put in each new context. Theme is reached through a small QML
 * object made for the one call, so the shape flags outlast that object and reset() leaves them as
 * they are.
 */
#include "screenbench.h"

#include "ui/pickchoices.h"
#include "ui/remotewords.h"

#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

namespace km::test {

namespace {

// A small object of the module's own that reaches the Theme singleton: Qt 6.4 has no way to
// fetch a QML singleton by name from C++.
std::unique_ptr<QObject> themeReach(QQmlEngine *engine, QString *why)
{
    QQmlComponent component(engine);
    component.setData("import QtQuick\nimport Kelmarra.Ui\nQtObject {\n"
                      "    readonly property int tap: Theme.tap\n"
                      "    function shape(c, w, l) { Theme.compact = c; Theme.wide = w; Theme.low = l }\n"
                      "}\n",
                      QUrl(QStringLiteral("qrc:/kelmarra-bench/themereach.qml")));
    // create() gives null when the text does not compile or Theme cannot be resolved. The caller
    // owns the object, which outlives the component that made it.
    std::unique_ptr<QObject> made(component.create());
    if (!made && why)
        *why = component.errorString().trimmed();
    return made;
}

bool takesPress(const QQuickItem *item)
{
    // inherits() compares class names along the whole base chain, so a type derived in QML still
    // matches.
    if (item->inherits("QQuickMouseArea") || item->inherits("QQuickAbstractButton"))
        return true;
    // Pointer handlers are not items: they are found among the QObject children, not in
    // childItems(). Only direct children count, so a handler deeper down belongs to its own item.
    for (const QObject *child : item->children()) {
        if (child->inherits("QQuickTapHandler") || child->inherits("QQuickDragHandler"))
            return true;
    }
    return false;
}

// Depth first, the item's own text before its children's, so a button answers with its own text
// before its label is looked at. Empty when nothing in the subtree has text.
QString wordsOf(const QQuickItem *item)
{
    const QVariant text = item->property("text");
    if (text.isValid() && !text.toString().isEmpty())
        return text.toString();
    for (const QQuickItem *child : item->childItems()) {
        const QString words = wordsOf(child);
        if (!words.isEmpty())
            return words;
    }
    return {};
}

void collectOffenders(QQuickItem *item, int tap, const QRectF &window, QStringList *offenders)
{
    // Ends the whole branch. Opacity is read per item, so the children of a transparent parent
    // would otherwise still be measured.
    if (!item->isVisible() || !item->isEnabled() || item->opacity() <= 0)
        return;
    if (takesPress(item)) {
        // The scene rectangle takes in scaling: an item 40 wide under a scale of 0.5 counts as 20.
        // One wholly outside the window, such as a row scrolled away, is skipped; one partly
        // inside is measured at its full size.
        const QRectF inWindow = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        if (!inWindow.isEmpty() && inWindow.intersects(window)) {
            // The item's own minimumPress wins over its parent's, and either replaces tap
            // altogether. With a least of 44, a side of 43.5 passes (44.0 is not less) and 43.4 is
            // reported.
            double least = tap;
            for (const QQuickItem *holder : {static_cast<const QQuickItem *>(item), static_cast<const QQuickItem *>(item->parentItem())}) {
                if (holder && holder->property("minimumPress").isValid()) {
                    least = holder->property("minimumPress").toDouble();
                    break;
                }
            }
            // A pixel's rounding is no fault.
            if (inWindow.width() + 0.5 < least || inWindow.height() + 0.5 < least) {
                QString words = wordsOf(item);
                // Searching from the parent also covers siblings, so a bare MouseArea lying beside
                // a Text is named by that text.
                if (words.isEmpty() && item->parentItem())
                    words = wordsOf(item->parentItem());
                if (words.isEmpty())
                    words = item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className())
                                                         : item->objectName();
                offenders->append(QStringLiteral("%1: %2 x %3").arg(words).arg(inWindow.width()).arg(inWindow.height()));
            }
        }
    }
    // Children are visited even when this item was skipped or reported, since they may lie outside
    // its bounds.
    for (QQuickItem *child : item->childItems())
        collectOffenders(child, tap, window, offenders);
}

} // namespace

QUrl screenFileUrl(const QString &nameOrPath)
{
    // Only the ending decides. A relative path is resolved against the working directory.
    if (nameOrPath.endsWith(QLatin1String(".qml")))
        return QUrl::fromLocalFile(QFileInfo(nameOrPath).absoluteFilePath());
    return QUrl(QStringLiteral("qrc:/qt/qml/Kelmarra/Ui/qml/%1.qml").arg(nameOrPath));
}

bool setWindowShape(QQmlEngine *engine, QSize size, QString *why)
{
    const std::unique_ptr<QObject> reach = themeReach(engine, why);
    if (!reach)
        return false;
    // 420 x 860 gives compact alone; 1200 x 800 gives wide alone. 800 x 500 is low, and both
    // compact (through low) and wide (at least 700 across), so the flags do not exclude each
    // other.
    const bool low = size.height() < 560;
    const bool narrow = low ? size.width() < 560 : size.width() < 760;
    const bool wide = size.width() >= 1100 || (size.width() >= 700 && low);
    // Untyped QML parameters are QVariants to the meta-object system, so the arguments must be
    // passed as such, in the order compact, wide, low.
    return QMetaObject::invokeMethod(reach.get(), "shape", Q_ARG(QVariant, narrow || low), Q_ARG(QVariant, wide),
                                     Q_ARG(QVariant, low));
}

int themeTap(QQmlEngine *engine)
{
    const std::unique_ptr<QObject> reach = themeReach(engine, nullptr);
    return reach ? reach->property("tap").toInt() : 0;
}

QStringList touchOffenders(QQuickItem *root, int tap)
{
    QStringList offenders;
    if (!root)
        return offenders;
    // Scene coordinates start at the window's corner. Without a window, root's own size stands in
    // for it.
    QRectF window(QPointF(0, 0), root->size());
    if (root->window())
        window = QRectF(QPointF(0, 0), root->window()->size());
    collectOffenders(root, tap, window, &offenders);
    return offenders;
}

QQuickItem *findShown(QQuickItem *root, const QString &words)
{
    if (!root || !root->isVisible())
        return nullptr;
    // The whole text must match, and a parent is tried before its children: a button with the
    // words is returned, not the label inside it.
    if (root->objectName() == words || (root->property("text").isValid() && root->property("text").toString() == words))
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findShown(child, words))
            return found;
    }
    return nullptr;
}

QQmlContext *fakeContext(QQmlEngine *engine, QObject *stage, QObject *preview, QObject *parent)
{
    // Nested under the root context, so names set there stay visible unless one set here hides
    // them. With a null parent the caller has to own the context.
    auto *context = new QQmlContext(engine->rootContext(), parent);
    context->setContextProperty(QStringLiteral("stage"), stage);
    context->setContextProperty(QStringLiteral("preview"), preview);
    context->setContextProperty(QStringLiteral("startPage"), QStringLiteral("running"));
    context->setContextProperty(QStringLiteral("startWidth"), 0);
    context->setContextProperty(QStringLiteral("startHeight"), 0);
    return context;
}

ScreenBench::ScreenBench(QQmlEngine *engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
    reset();
}

int ScreenBench::tap() const { return themeTap(m_engine); }

void ScreenBench::reset()
{
    // The old fakes live on with what was built on them, as children of this bench.
    m_stage = new FakeStage(this);
    m_preview = new FakePreview(this);
    m_lastError.clear();
    // Makes bindings on bench.stage, bench.preview and bench.app read the new pointers. lastError
    // shares this signal, which is why make() emits it too.
    emit fakesChanged();
}

QObject *ScreenBench::make(const QString &nameOrPath, QObject *parent, const QVariantMap &properties)
{
    m_lastError.clear();
    QQmlComponent component(m_engine, screenFileUrl(nameOrPath));
    if (component.isError()) {
        m_lastError = component.errorString().trimmed();
        emit fakesChanged();
        return nullptr;
    }
    // No parent yet, because the object that will own the context does not exist. Until
    // setParent() below, a failure has to delete it by hand.
    QQmlContext *context = fakeContext(m_engine, m_stage, m_preview, nullptr);
    QObject *made = component.beginCreate(context);
    if (!made) {
        delete context;
        m_lastError = component.errorString().trimmed();
        emit fakesChanged();
        return nullptr;
    }
    context->setParent(made);
    // With no QObject parent, the JavaScript engine may collect the object once no script refers
    // to it; with one, the parent keeps it alive.
    QQmlEngine::setObjectOwnership(made, QQmlEngine::JavaScriptOwnership);
    auto *item = qobject_cast<QQuickItem *>(made);
    if (item) {
        // The visual parent, which decides where the item is drawn, is separate from the QObject
        // parent set further down. A window is no item, so its content item takes that place.
        QQuickItem *parentItem = qobject_cast<QQuickItem *>(parent);
        if (!parentItem) {
            if (auto *window = qobject_cast<QQuickWindow *>(parent))
                parentItem = window->contentItem();
        }
        item->setParentItem(parentItem);
    }
    made->setParent(parent);
    QString why;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        // An unknown name does not stop the build: the object is still completed and returned,
        // with the reason in lastError. Of several unknown names, the last in key order is
        // reported.
        if (made->metaObject()->indexOfProperty(it.key().toUtf8().constData()) < 0)
            why = QStringLiteral("'%1' would not take %2").arg(it.key(), it.value().toString());
    }
    // As initial properties they replace the file's own bindings; a plain write before
    // completion would be overwritten when the bindings come alive.
    component.setInitialProperties(made, properties);
    component.completeCreate();
    if (!why.isEmpty()) {
        m_lastError = why;
        emit fakesChanged();
    }
    return made;
}

bool ScreenBench::shape(int width, int height)
{
    return setWindowShape(m_engine, QSize(width, height), &m_lastError);
}

QStringList ScreenBench::touchOffenders(QObject *root) const
{
    QQuickItem *item = qobject_cast<QQuickItem *>(root);
    if (!item) {
        if (auto *window = qobject_cast<QQuickWindow *>(root))
            item = window->contentItem();
    }
    // The full name is needed, since the member of the same name hides the free function here.
    return km::test::touchOffenders(item, tap());
}

QObject *ScreenBench::findShown(QObject *root, const QString &words) const
{
    QQuickItem *item = qobject_cast<QQuickItem *>(root);
    if (!item) {
        if (auto *window = qobject_cast<QQuickWindow *>(root))
            item = window->contentItem();
    }
    return km::test::findShown(item, words);
}

QVariantList ScreenBench::namedChoices(const QVariantList &rows) const { return km::ui::namedChoices(rows); }

QVariantList ScreenBench::lineChoices(const QStringList &lines) const { return km::ui::lineChoices(lines); }

QVariantList ScreenBench::midiChoices(const QStringList &sockets) const { return km::ui::midiChoices(sockets); }

QVariantList ScreenBench::screenChoices(const QStringList &screens) const { return km::ui::screenChoices(screens); }

QVariantMap ScreenBench::playerRow(const QVariantMap &player) const
{
    QVariantMap row = player;
    // insert() replaces a "details" entry already in the copied row.
    row.insert(QStringLiteral("details"), km::ui::playerDetails(player));
    return row;
}

} // namespace km::test
