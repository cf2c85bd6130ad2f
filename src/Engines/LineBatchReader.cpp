#include "Engines/LineBatchReader.h"

namespace veilbrook {

LineBatchReader::LineBatchReader(const std::filesystem::path& path, std::size_t batchBytes)
    : reader_(path, StreamingLineReader::defaultChunkSize), batchBytes_(batchBytes) {}

}  // namespace veilbrook
