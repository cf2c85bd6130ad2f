#pragma once

// The one place the workbench hands work to the dump engines: format detection, inspection and
// the whole scrub pipeline (same-file refusal, engine run, timing, memory figure, residual-leak
// scan, audit). Jobs run one at a time, first in first out, on the coordinator's own worker
// thread; a job submitted while another runs waits for it. Results come back either as a future
// or through a completion callback, which runs on the worker thread (the caller re-posts it).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "Engines/ScrubProgressReporter.h"
#include "Models/DumpModels.h"

namespace veilbrook {

class VeilbrookCoordinator {
public:
    // The outcome of a job handed to a completion callback: exactly one of value and error is set.
    template <typename T>
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    template <typename T>
    using Completion = std::function<void(Outcome<T>)>;

    VeilbrookCoordinator();
    // Finishes the job under way and every queued one, then stops the worker.
    ~VeilbrookCoordinator();
    VeilbrookCoordinator(const VeilbrookCoordinator&) = delete;
    VeilbrookCoordinator& operator=(const VeilbrookCoordinator&) = delete;

    // `threads` is what the text engines inspect on, as for the scrub.
    std::future<DumpInspectionResult> inspect(std::filesystem::path path,
                                              std::size_t threads = defaultScrubThreads());
    void inspect(std::filesystem::path path, Completion<DumpInspectionResult> completion);

    // `stopToken` is the run's cancellation; only the engine's scrub loop polls it. `threads` is
    // what the text engines rewrite on (1 = one thread, the reference path).
    std::future<ScrubAuditSummary> scrub(DumpInspectionResult inspection, std::vector<TableSchema> tables,
                                         std::string salt, std::filesystem::path outputPath,
                                         ScrubProgressCallback onProgress, std::stop_token stopToken = {},
                                         std::size_t threads = defaultScrubThreads());
    void scrub(DumpInspectionResult inspection, std::vector<TableSchema> tables, std::string salt,
               std::filesystem::path outputPath, ScrubProgressCallback onProgress, std::stop_token stopToken,
               Completion<ScrubAuditSummary> completion);

    // The synchronous pipeline steps the jobs run; also what the headless runner and tests call.
    static DumpInspectionResult runInspection(const std::filesystem::path& path,
                                              std::size_t threads = defaultScrubThreads());
    static ScrubAuditSummary runScrub(const DumpInspectionResult& inspection, const std::vector<TableSchema>& tables,
                                      const std::string& salt, const std::filesystem::path& outputPath,
                                      const ScrubProgressCallback& onProgress, std::stop_token stopToken,
                                      std::size_t threads = defaultScrubThreads());

    // The text engines' worker threads when none are asked for: the processors less two.
    static std::size_t defaultScrubThreads() noexcept;

    static DumpFormat detectFormat(const std::filesystem::path& path);
    // Resident memory of this process right now, in MB (1,048,576 bytes); 0 when unknown.
    static double currentResidentMemoryMB();

private:
    void enqueue(std::function<void()> job);
    void workerLoop(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any wakeUp_;
    std::deque<std::function<void()>> jobs_;
    std::jthread worker_;
};

}  // namespace veilbrook
