#pragma once
// A run of failures of one kind, so that a line that fails every frame is said once and not
// forty times a second: the first failure of a run is said, the others are only counted, and
// whoever ends the run (the next success, or closing the line) says how many there were.
//
// A plain value without a lock: it belongs to whichever thread drives its line, as the
// interface it sits in does.

#include <QtGlobal>

#include <utility>

namespace km {

class FailureRun {
public:
    // Counts one failure; true for the first of a run, which the caller says.
    bool fail() { return m_count++ == 0; }
    // Ends the run and answers how many failures it had; 0 when there was none.
    quint64 end() { return std::exchange(m_count, quint64(0)); }
    quint64 count() const { return m_count; }

private:
    quint64 m_count = 0;
};

} // namespace km
