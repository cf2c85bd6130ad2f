#pragma once

// What a text engine does when its task has been cancelled: it drops its partial output, leaves
// the output's name as it was and throws VeilbrookError::cancelled().

#include <stop_token>

#include "Engines/BufferedFileWriter.h"

namespace veilbrook {

// The text engines' check at a polling point, made before that point's progress report: when
// a stop was requested, discards the writer's partial file and throws
// VeilbrookError::cancelled(). Otherwise does nothing.
void throwIfCancelled(const std::stop_token& stopToken, BufferedFileWriter& writer);

}  // namespace veilbrook
