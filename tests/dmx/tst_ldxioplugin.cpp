/*
 * Checks the bookkeeping that LDXIOPlugin does for derived plugins: which input and output line is
 * recorded for a universe, and which parameters hang on each direction. Tests open and close lines
 * through LinePlugin, which forwards to recordLine and releaseLine, then read the state back with
 * parameters() or entry(). Each test builds its own plugin, so no recorded line carries over to
 * the next. The last two tests also compare debug messages word for word, so changing that wording
 * breaks them.
 */
#include "kmtest.h"
#include "messagelog.h"

#include "dmx/plugins/ldxioplugin.h"

#include <QTest>

namespace {

// The smallest plugin: opening records the line, closing releases it, as real plugins do.
class LinePlugin : public LDXIOPlugin {
public:
    void init() override {}
    QString name() const override { return QStringLiteral("Lines"); }
    int capabilities() const override { return Output | Input; }
    QString pluginInfo() const override { return {}; }

    bool openOutput(quint32 line, quint32 universe) override
    {
        // The universe comes first here, while openOutput and releaseLine take the line first.
        // Both are quint32, so the compiler would not catch a swap.
        recordLine(universe, line, Output);
        return true;
    }
    void closeOutput(quint32 line, quint32 universe) override { releaseLine(line, universe, Output); }
    bool openInput(quint32 line, quint32 universe) override
    {
        recordLine(universe, line, Input);
        return true;
    }
    void closeInput(quint32 line, quint32 universe) override { releaseLine(line, universe, Input); }

    std::optional<UniverseLines> entry(quint32 universe) const
    {
        // Tested first because value() on a missing key would return a default entry, hiding the
        // difference between no entry and an entry with no lines.
        if (!universeLines.contains(universe))
            return std::nullopt;
        return universeLines.value(universe);
    }
};

// Every operation a plugin leaves alone answers harmlessly.
class BarePlugin : public LDXIOPlugin {
public:
    void init() override {}
    QString name() const override { return {}; }
    int capabilities() const override { return 0; }
    QString pluginInfo() const override { return {}; }
};

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in declaration order. With
// Q_OBJECT in a .cpp file, the .moc include at the end is required.
class TestLdxIoPlugin : public QObject {
    Q_OBJECT

private slots:
    void defaultsAreHarmless();
    void linesPerDirection();
    void releaseWithOtherLineKeepsEntry();
    void parametersFollowTheLine();
    void setParameterLogsOnlyForKnownUniverses();
    void settingLinesDebugLine();
};

void TestLdxIoPlugin::defaultsAreHarmless()
{
    BarePlugin plugin;
    QVERIFY(!plugin.openOutput(0, 0));
    QVERIFY(!plugin.openInput(0, 0));
    QVERIFY(plugin.outputs().isEmpty());
    QVERIFY(plugin.inputs().isEmpty());
    QVERIFY(plugin.outputInfo(0).isEmpty());
    QVERIFY(plugin.inputInfo(0).isEmpty());
    // These three calls return nothing, so the test only shows that they can be made with no line
    // open.
    plugin.writeUniverse(0, 0, QByteArray(512, '\1'), true);
    plugin.closeOutput(0, 0);
    plugin.closeInput(0, 0);
    QVERIFY(!plugin.sendRDMCommand(0, 0, 0x20, {QStringLiteral("000100000002"), 0x60}));
    QVERIFY(plugin.parameters(0, 0, LDXIOPlugin::Output).isEmpty());
}

void TestLdxIoPlugin::linesPerDirection()
{
    LinePlugin plugin;
    plugin.openOutput(2, 0);
    plugin.openInput(5, 0);
    auto entry = plugin.entry(0);
    QVERIFY(entry);
    QCOMPARE(entry->inLine, 5u);
    QCOMPARE(entry->outLine, 2u);

    plugin.closeOutput(2, 0);
    entry = plugin.entry(0);
    QVERIFY(entry);
    // Only the output half is reset; the entry stays because input 5 is still recorded.
    QCOMPARE(entry->outLine, LDXIOPlugin::NoLine);
    QCOMPARE(entry->inLine, 5u);

    plugin.closeInput(5, 0);
    // Releasing the last recorded direction removes the entry itself.
    QVERIFY(!plugin.entry(0));
}

void TestLdxIoPlugin::releaseWithOtherLineKeepsEntry()
{
    LinePlugin plugin;
    plugin.openOutput(2, 0);
    plugin.setParameter(0, 2, LDXIOPlugin::Output, QStringLiteral("outputIP"), QStringLiteral("10.0.0.9"));
    plugin.closeOutput(3, 0);
    plugin.closeInput(2, 0);
    const auto entry = plugin.entry(0);
    QVERIFY(entry);
    QCOMPARE(entry->outLine, 2u);
    QCOMPARE(entry->outParams.value(QStringLiteral("outputIP")).toString(), QStringLiteral("10.0.0.9"));

    // Re-recording the same direction keeps the parameters attached so far.
    plugin.openOutput(4, 0);
    QCOMPARE(plugin.entry(0)->outParams.size(), 1);
}

void TestLdxIoPlugin::parametersFollowTheLine()
{
    LinePlugin plugin;
    plugin.openOutput(2, 0);
    plugin.setParameter(0, 2, LDXIOPlugin::Output, QStringLiteral("outputIP"), 7);
    QCOMPARE(plugin.parameters(0, 2, LDXIOPlugin::Output).value(QStringLiteral("outputIP")).toInt(), 7);
    // A lookup must match direction and line as well as universe, otherwise the result is empty.
    QVERIFY(plugin.parameters(0, 2, LDXIOPlugin::Input).isEmpty());
    QVERIFY(plugin.parameters(0, 3, LDXIOPlugin::Output).isEmpty());

    plugin.setParameter(0, 2, LDXIOPlugin::Output, QStringLiteral("transmitMode"), QStringLiteral("Full"));
    plugin.unsetParameter(0, 2, LDXIOPlugin::Output, QStringLiteral("outputIP"));
    QCOMPARE(plugin.parameters(0, 2, LDXIOPlugin::Output).keys(), QStringList{QStringLiteral("transmitMode")});

    // A close drops the parameters, so a new open starts clean.
    plugin.closeOutput(2, 0);
    QVERIFY(plugin.parameters(0, 2, LDXIOPlugin::Output).isEmpty());
    QVERIFY(plugin.parameters(0, 2, LDXIOPlugin::Input).isEmpty());
    QVERIFY(plugin.parameters(0, 3, LDXIOPlugin::Output).isEmpty());
    plugin.openOutput(2, 0);
    QVERIFY(plugin.parameters(0, 2, LDXIOPlugin::Output).isEmpty());
}

void TestLdxIoPlugin::setParameterLogsOnlyForKnownUniverses()
{
    LinePlugin plugin;
    {
        km::test::MessageLog log;
        plugin.setParameter(9, 0, LDXIOPlugin::Output, QStringLiteral("outputIP"), 1);
        plugin.unsetParameter(9, 0, LDXIOPlugin::Output, QStringLiteral("outputIP"));
        QVERIFY(log.debug.isEmpty());
    }
    plugin.openOutput(1, 9);
    {
        // Created after openOutput, whose own "setting lines" message would otherwise break the
        // exact list comparison.
        km::test::MessageLog log;
        plugin.setParameter(9, 0, LDXIOPlugin::Output, QStringLiteral("outputUni"), 4);
        QCOMPARE(log.debug, QStringList{QStringLiteral("[LDXIOPlugin] set parameter: 9 0 outputUni 4")});
        plugin.unsetParameter(9, 0, LDXIOPlugin::Output, QStringLiteral("outputUni"));
        QCOMPARE(log.debug.last(), QStringLiteral("[LDXIOPlugin] unset parameter: 9 0 outputUni"));
    }
    QVERIFY(plugin.parameters(9, 1, LDXIOPlugin::Output).isEmpty());
}

void TestLdxIoPlugin::settingLinesDebugLine()
{
    LinePlugin plugin;
    km::test::MessageLog log;
    plugin.openOutput(1, 3);
    // The numbers are universe, input line and output line. No input is open, so its place shows
    // 4294967295, the largest quint32.
    QCOMPARE(log.debug, QStringList{QStringLiteral("[LDXIOPlugin] setting lines: 3 4294967295 1")});
}

KM_TEST(TestLdxIoPlugin, "tst_ldxioplugin")
#include "tst_ldxioplugin.moc"
