#include "Engines/ScrubCancellation.h"

#include <system_error>

#include "Models/VeilbrookError.h"

namespace veilbrook {

void throwIfCancelled(const std::stop_token& stopToken, BufferedFileWriter& writer,
                      const std::filesystem::path& outputURL) {
    if (!stopToken.stop_requested()) {
        return;
    }
    discardOutput(writer, outputURL);
    throw VeilbrookError::cancelled();
}

void discardOutput(BufferedFileWriter& writer, const std::filesystem::path& outputURL) noexcept {
    try {
        writer.close();
    } catch (...) {
        // The output is about to be deleted; why it could not be closed no longer matters.
    }
    std::error_code ignored;
    std::filesystem::remove(outputURL, ignored);
}

void discardOutputAndThrowCancelled(const std::filesystem::path& outputURL) {
    std::error_code ignored;
    std::filesystem::remove(outputURL, ignored);
    throw VeilbrookError::cancelled();
}

}  // namespace veilbrook
