#include "venuestage.h"

#include "venue.h"

#include <utility>

namespace km::ui {

VenueStage::VenueStage(const VenueStageSetup &setup, QObject *parent)
    : QObject(parent),
      m_tonightShow(setup.tonightShow),
      m_writtenShow(setup.writtenShow),
      m_book(setup.book),
      m_bookPath(setup.bookPath),
      m_library(setup.library),
      m_libraryPath(setup.libraryPath),
      m_output(setup.output),
      m_onApplied(setup.onApplied),
      m_openUniverses(setup.openUniverses)
{
    if (m_book)
        m_book->ensureDefault();
    if (m_book && m_tonightShow && m_writtenShow) {
        loadLibraryForSwaps();
        applyVenue();
    }
}

void VenueStage::setOutput(LampCheckOutput *output, std::function<void()> onApplied, const QList<qint32> &openUniverses)
{
    m_output = output;
    m_onApplied = std::move(onApplied);
    m_openUniverses = openUniverses;
}

} // namespace km::ui
