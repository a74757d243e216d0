/*
 * Registers the two stage value types with Qt's meta-type system, once per process however often
 * it is called.
 */
#include "stage/stagemetatypes.h"

#include "stage/stagecommand.h"
#include "stage/stagejson.h"

namespace km {

void registerStageMetaTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<km::StageJson>("km::StageJson");
        qRegisterMetaType<km::StageCommand>("km::StageCommand");
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace km
