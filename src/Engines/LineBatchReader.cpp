#include "Engines/LineBatchReader.h"

namespace veilbrook {

LineBatchReader::LineBatchReader(const std::filesystem::path& url, std::size_t batchBytes)
    : reader_(url, StreamingLineReader::defaultChunkSize), batchBytes_(batchBytes) {}

}  // namespace veilbrook
