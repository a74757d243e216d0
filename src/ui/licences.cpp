/*
 * Turns the licence book into lists of plain maps and ready sentences. The constructor builds the
 * lists from m_book once; the accessors then pass what is held to free functions of the same
 * namespace, which do the wording.
 */
#include "licences.h"

#include "uicore/licencewords.h"

#include <QVariantMap>

namespace km::ui {

// Members are initialised in the order the class declares them, whatever the order written here.
// m_book must therefore be declared before the two lists made from it, and m_components before
// m_lgplNames, which is drawn from it.
Licences::Licences(QObject *parent)
    : QObject(parent)
    , m_components(componentList(m_book))
    , m_documents(documentList(m_book.documents))
    , m_lgplNames(km::ui::lgplNames(m_components))
{
}

Licences::~Licences() = default;

// The full name is needed here and in the accessors like it: inside the class the bare name finds
// the member, which hides the free function.
QString Licences::ffmpegLineSentence() { return km::ui::ffmpegLineSentence(thisCopy()); }

QString Licences::lgplSentence() const { return km::ui::lgplSentence(m_lgplNames); }

QString Licences::componentsNote() const
{
    return km::ui::componentsNote(m_components.size(), packaged(), thisCopy(), measuredOn());
}

QString Licences::missingTextSentence() { return km::ui::missingTextSentence(thisCopy()); }

QString Licences::documentsNote() { return km::ui::documentsNote(thisCopy()); }

QString Licences::folderLine() const { return km::ui::folderLine(folder()); }

QString Licences::text(const QString &path) const { return licenceText(path); }

QVariantList Licences::documentList(const QList<LicenceDocument> &documents)
{
    QVariantList list;
    list.reserve(documents.size());
    for (const LicenceDocument &document : documents)
        list.append(QVariantMap {
            {QStringLiteral("title"), document.title},
            {QStringLiteral("path"), document.path},
            {QStringLiteral("label"), documentLabel(document.title)},
            {QStringLiteral("note"), documentNote(document.title)},
        });
    return list;
}

QVariantList Licences::componentList(const LicenceBook &book)
{
    QVariantList list;
    list.reserve(book.components.size());
    for (const LicenceComponent &component : book.components) {
        // The entries under "texts" are maps of the same four keys as the document list, since
        // documentList makes both. Fields are found by the text of their key, so a key renamed
        // here must be renamed wherever it is read.
        list.append(QVariantMap {
            {QStringLiteral("id"), component.id},
            {QStringLiteral("name"), component.name},
            {QStringLiteral("licence"), component.licence},
            {QStringLiteral("does"), component.does},
            {QStringLiteral("reason"), component.reason},
            {QStringLiteral("lgpl"), component.lgpl},
            {QStringLiteral("ours"), component.ours},
            {QStringLiteral("files"), component.files},
            {QStringLiteral("fileCount"), qint64(component.files.size())},
            {QStringLiteral("texts"), documentList(component.texts)},
            {QStringLiteral("filesLine"), filesLine(component.files.size(), component.files, thisCopy())},
            {QStringLiteral("hintLine"), hintLine(component.texts.size())},
        });
    }
    return list;
}

} // namespace km::ui
