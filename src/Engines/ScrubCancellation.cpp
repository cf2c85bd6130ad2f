#include "Engines/ScrubCancellation.h"

#include "Models/VeilbrookError.h"

namespace veilbrook {

void throwIfCancelled(const std::stop_token& stopToken, BufferedFileWriter& writer) {
    if (!stopToken.stop_requested()) {
        return;
    }
    writer.discard();
    throw VeilbrookError::cancelled();
}

}  // namespace veilbrook
