#pragma once

// The arguments every engine's scrub shares. The job lives only for the call it is passed to:
// `tables` and `scrubber` are references to the caller's, so a job is never stored or handed to
// a thread that outlives the call.

#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <vector>

#include "Engines/DeterministicScrubber.h"
#include "Engines/ParallelBatchPipeline.h"
#include "Engines/ScrubProgressReporter.h"
#include "Models/DumpModels.h"

namespace veilbrook {

struct ScrubJob {
    std::filesystem::path inputPath;
    std::filesystem::path outputPath;
    const std::vector<TableSchema>& tables;
    const DeterministicScrubber& scrubber;
    // Runs on the calling thread; empty reports nothing.
    ScrubProgressCallback onProgress = {};
    std::stop_token stopToken = {};
    // Worker threads for the engines that batch; SQLite makes its fakes ahead on them.
    std::size_t threads = ParallelBatchPipeline::defaultThreadCount();
};

}  // namespace veilbrook
