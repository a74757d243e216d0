/*
 * Builds a small QML object from source text inside an engine, lets its bindings read the licence
 * singleton, and compares the results from C++ through the object's properties. One run thus
 * covers the import, the singleton's registration and the conversion of its values to QML types.
 */
#include "kmtest.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

// A static QML plugin has to be referenced from the program, or the linker may drop it and the
// import of `Kelmarra.Ui` below would fail.
Q_IMPORT_QML_PLUGIN(Kelmarra_UiPlugin)

// The notices as the screens reach them: the module's `Licences` singleton, read from QML.
class TestLicencesQml : public QObject {
    Q_OBJECT
private slots:
    void singletonFromQml();
};

void TestLicencesQml::singletonFromQml()
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import QtQml\n"
                      "import Kelmarra.Ui\n"
                      "QtObject {\n"
                      "    property int count: Licences.components.length\n"
                      "    property bool packaged: Licences.packaged\n"
                      "    property string first: Licences.components[0].name\n"
                      "    property int fileCount: Licences.components[0].fileCount\n"
                      "    property string thisCopy: Licences.thisCopy\n"
                      "    property string nothing: Licences.text('  ')\n"
                      "    property bool same: Licences === Licences\n"
                      "}\n",
                      QUrl(QStringLiteral("qrc:/licences-test.qml")));
    std::unique_ptr<QObject> object(component.create());
    // A failed import or a syntax error leaves a null object, so this stops the test before a
    // property is read.
    QVERIFY2(object, qPrintable(component.errorString()));
    // This test runs in the build tree, where no licences folder was shipped.
    QCOMPARE(object->property("count").toInt(), 30);
    QCOMPARE(object->property("packaged").toBool(), false);
    QCOMPARE(object->property("first").toString(), QStringLiteral("Kelmarra"));
    QCOMPARE(object->property("fileCount").toInt(), 0);
    QCOMPARE(object->property("thisCopy").toString(), QStringLiteral("this download"));
    // Two blanks name no file, and the answer is a sentence to show, not an empty string.
    QCOMPARE(object->property("nothing").toString(), QStringLiteral("There is no file to show here."));
    QVERIFY(object->property("same").toBool());
}

KM_TEST(TestLicencesQml, "tst_licencesqml")
#include "tst_licencesqml.moc"
