#pragma once
// Registers the stage values under "km::StageJson" and "km::StageCommand", so that queued
// calls may name them in Q_ARG. Idempotent and thread-safe; call before the first such call.

namespace km {

void registerStageMetaTypes();

} // namespace km
