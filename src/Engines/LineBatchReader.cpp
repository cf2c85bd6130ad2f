#include "Engines/LineBatchReader.h"

#include <algorithm>

namespace veilbrook {

LineBatchReader::LineBatchReader(const std::filesystem::path& path, std::size_t batchBytes)
    : file_(path), batchBytes_(batchBytes) {}

std::size_t LineBatchReader::startBatch(std::string& batch) {
    const std::size_t room = batchBytes_ + lineAllowance;
    releaseIfGrownPast(batch, room);
    batch.reserve(room);
    // The batch keeps the size it was cut at: the reads overwrite those bytes, and only bytes
    // past them are zeroed when a read needs them.
    if (batch.size() < carry_.size()) batch.resize(carry_.size());
    std::memcpy(batch.data(), carry_.data(), carry_.size());
    const std::size_t filled = carry_.size();
    carry_.clear();
    return filled;
}

std::size_t LineBatchReader::readMore(std::string& batch, std::size_t filled) {
    // Up to the target in whole chunks; past it in pieces that grow with what the unended
    // record has taken beyond the target, so a short record carries little and a huge one is
    // not read in many small pieces.
    std::size_t piece = chunkBytes;
    if (filled + tailBytes <= batchBytes_) {
        piece = std::min(chunkBytes, batchBytes_ - filled);
    } else if (filled < batchBytes_ + chunkBytes) {
        piece = std::max(tailBytes, filled > batchBytes_ ? filled - batchBytes_ : 0);
    }
    if (batch.size() < filled + piece) {
        if (batch.capacity() < filled + piece) batch.reserve(std::max(filled + piece, batch.capacity() + batch.capacity() / 2));
        batch.resize(filled + piece);
    }
    return filled + file_.read(batch.data() + filled, piece);
}

void LineBatchReader::endBatch(std::string& batch, std::size_t end, std::size_t filled) {
    carry_.assign(batch.data() + end, filled - end);
    batch.resize(end);
}

}  // namespace veilbrook
