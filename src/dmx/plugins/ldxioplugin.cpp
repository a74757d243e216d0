/*
 * Gives output plugins their default behaviour and keeps, per universe, the line opened in each
 * direction with its parameters. The open, write and listing methods do nothing or answer false or
 * empty until a plugin overrides them. Entries in universeLines are made by recordLine() alone;
 * the parameter methods act only on a universe and line recorded there, so parameters can be set
 * only after the line is recorded. releaseLine() undoes one direction.
 */
#include "ldxioplugin.h"

#include "dmx/dmxlogging.h"

LDXIOPlugin::LDXIOPlugin(QObject *parent) : LDXIOPlugin(*QLoggingCategory::defaultCategory(), parent) {}

// Only the address of the category is kept, so it has to live as long as the plugin does.
LDXIOPlugin::LDXIOPlugin(const QLoggingCategory &category, QObject *parent)
    : QObject(parent), logCategory(&category)
{
}

LDXIOPlugin::~LDXIOPlugin() = default;

bool LDXIOPlugin::openOutput(quint32, quint32)
{
    return false;
}

void LDXIOPlugin::closeOutput(quint32, quint32) {}

QStringList LDXIOPlugin::outputs()
{
    return {};
}

QString LDXIOPlugin::outputInfo(quint32)
{
    return {};
}

void LDXIOPlugin::writeUniverse(quint32, quint32, const QByteArray &, bool) {}

bool LDXIOPlugin::openInput(quint32, quint32)
{
    return false;
}

void LDXIOPlugin::closeInput(quint32, quint32) {}

QStringList LDXIOPlugin::inputs()
{
    return {};
}

QString LDXIOPlugin::inputInfo(quint32)
{
    return {};
}

void LDXIOPlugin::setParameter(quint32 universe, quint32 line, Capability type, QString name, QVariant value)
{
    // find() makes no entry for an unknown universe, as operator[] would.
    const auto entry = universeLines.find(universe);
    if (entry == universeLines.end())
        return;
    kmDebug(*logCategory).noquote() << "[LDXIOPlugin] set parameter:" << universe << line << name << value.toString();
    if (type == Input && entry->inLine == line)
        entry->inParams.insert(name, value);
    else if (type == Output && entry->outLine == line)
        entry->outParams.insert(name, value);
}

void LDXIOPlugin::unsetParameter(quint32 universe, quint32 line, Capability type, const QString &name)
{
    const auto entry = universeLines.find(universe);
    if (entry == universeLines.end())
        return;
    kmDebug(*logCategory).noquote() << "[LDXIOPlugin] unset parameter:" << universe << line << name;
    if (type == Input && entry->inLine == line)
        entry->inParams.remove(name);
    else if (type == Output && entry->outLine == line)
        entry->outParams.remove(name);
}

QVariantMap LDXIOPlugin::parameters(quint32 universe, quint32 line, Capability type)
{
    const auto entry = universeLines.constFind(universe);
    if (entry == universeLines.cend())
        return {};
    if (type == Input && entry->inLine == line)
        return entry->inParams;
    if (type == Output && entry->outLine == line)
        return entry->outParams;
    return {};
}

bool LDXIOPlugin::sendRDMCommand(quint32, quint32, uchar, const QVariantList &)
{
    return false;
}

void LDXIOPlugin::recordLine(quint32 universe, quint32 line, Capability type)
{
    // Any other direction would leave an entry without a line.
    if (type != Output && type != Input)
        return;
    // value() gives a copy of the entry, or a fresh one with both lines at NoLine. Working on that
    // copy keeps the other direction and the parameters already stored when one line is set.
    UniverseLines lines = universeLines.value(universe);
    if (type == Output)
        lines.outLine = line;
    else
        lines.inLine = line;
    kmDebug(*logCategory) << "[LDXIOPlugin] setting lines:" << universe << lines.inLine << lines.outLine;
    universeLines.insert(universe, lines);
}

// The line comes first here and the universe second, the reverse of recordLine(); both are
// quint32, so the compiler does not notice a swap.
void LDXIOPlugin::releaseLine(quint32 line, quint32 universe, Capability type)
{
    const auto entry = universeLines.find(universe);
    if (entry == universeLines.end())
        return;
    if (type == Input && entry->inLine == line) {
        entry->inLine = NoLine;
        entry->inParams.clear();
    } else if (type == Output && entry->outLine == line) {
        entry->outLine = NoLine;
        entry->outParams.clear();
    }
    if (entry->inLine == NoLine && entry->outLine == NoLine)
        universeLines.erase(entry);
}

// The BODY and HTML elements stay open as well, so the caller closes them after its own text.
QString LDXIOPlugin::pluginInfoHead() const
{
    QString text;
    text += QStringLiteral("<HTML>");
    text += QStringLiteral("<HEAD>");
    text += QStringLiteral("<TITLE>%1</TITLE>").arg(name());
    text += QStringLiteral("</HEAD>");
    text += QStringLiteral("<BODY>");
    text += QStringLiteral("<P>");
    text += QStringLiteral("<H3>%1</H3>").arg(name());
    return text;
}
