#pragma once

// What a scrub does when its task has been cancelled: it leaves no output behind and throws
// VeilbrookError::cancelled().

#include <filesystem>
#include <stop_token>

#include "Engines/BufferedFileWriter.h"

namespace veilbrook {

// The text engines' check at a polling point, made before that point's progress report: when
// a stop was requested, closes the writer (its error ignored), deletes the output (a deletion
// error ignored) and throws VeilbrookError::cancelled(). Otherwise does nothing.
void throwIfCancelled(const std::stop_token& stopToken, BufferedFileWriter& writer,
                      const std::filesystem::path& outputURL);

// Closes the writer (its error ignored) and deletes the output (a deletion error ignored): what
// a text engine does with its output when the scrub cannot complete.
void discardOutput(BufferedFileWriter& writer, const std::filesystem::path& outputURL) noexcept;

// For an engine that closes its own handles: deletes the output, ignoring a deletion error,
// and throws VeilbrookError::cancelled().
[[noreturn]] void discardOutputAndThrowCancelled(const std::filesystem::path& outputURL);

}  // namespace veilbrook
