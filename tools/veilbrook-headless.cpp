// veilbrook-headless: the workbench's inspection and scrub pipeline without the workbench, for
// tests, benchmarks and scripted runs. It prints JSON on standard output, progress and errors
// on standard error, and exits 0 only when the command succeeded and the residual-leak scan
// found nothing.

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Engines/DeterministicScrubber.h"
#include "Engines/RuleOperations.h"
#include "Engines/VeilbrookCoordinator.h"
#include "Platform/ProcessHardening.h"
#include "HeadlessArguments.h"
#include "HeadlessInputs.h"
#include "HeadlessJSON.h"
#include "InterruptWatcher.h"
#include "ProgressDisplay.h"

namespace {

using namespace veilbrook;
using namespace veilbrook::headless;

constexpr int failureExitStatus = 1;
constexpr int usageExitStatus = 2;
// The scrub completed but its output still holds original values: a script must not ship it.
constexpr int leaksFoundExitStatus = 3;

void printJSON(const nlohmann::json& value) {
    // Texts from the dump are already valid UTF-8; replacing keeps a stray byte from aborting.
    std::cout << value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n' << std::flush;
}

int runInspect(const HeadlessArguments& arguments) {
    VeilbrookCoordinator coordinator;
    printJSON(toJSON(coordinator.inspect(arguments.input).get()));
    return 0;
}

int runScrub(const HeadlessArguments& arguments, InterruptWatcher& interrupts) {
    // Everything the command line names is read before the dump, so a typo fails at once.
    std::optional<ScrubRecipe> recipe;
    if (arguments.recipe) {
        recipe = readRecipeFile(*arguments.recipe);
    }
    std::optional<std::string> salt;
    if (arguments.saltFile) {
        salt = readSaltFile(*arguments.saltFile);
    }

    VeilbrookCoordinator coordinator;
    const std::size_t threads = arguments.threads.value_or(VeilbrookCoordinator::defaultScrubThreads());
    const DumpInspectionResult inspection = coordinator.inspect(arguments.input, threads).get();

    // The workbench's order: the preset first, then the recipe on top of it.
    std::vector<TableSchema> tables = inspection.tables;
    if (arguments.preset) {
        RuleOperations::applyPreset(tables, *arguments.preset);
    }
    if (recipe) {
        const RuleOperations::RecipeApplication applied = RuleOperations::applyRecipe(tables, *recipe);
        if (!salt && applied.salt) {
            refuseBlankSalt(*applied.salt, "the recipe's salt");
            salt = applied.salt;
        }
    }
    if (!salt) {
        salt = DeterministicScrubber::generateRandomSalt();
    }

    ProgressDisplay progress(stderr, ::isatty(STDERR_FILENO) == 1);
    interrupts.scrubStarting();
    std::future<ScrubAuditSummary> run =
        coordinator.scrub(inspection, std::move(tables), std::move(*salt), arguments.output,
                          [&progress](const ScrubProgress& report) { progress.show(report); }, interrupts.stopToken(),
                          threads);
    try {
        const ScrubAuditSummary summary = run.get();
        progress.finish();
        printJSON(toJSON(summary));
        if (summary.residualLeaksFound > 0) {
            std::cerr << "veilbrook-headless: the residual-leak scan found " << summary.residualLeaksFound
                      << " original value(s) in the output\n";
            return leaksFoundExitStatus;
        }
    } catch (...) {
        progress.finish();
        throw;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any salt is read or made: no core dump or same-user debugger may read it.
    keepProcessMemoryPrivate();

    std::vector<std::string_view> words(argv + 1, argv + argc);
    HeadlessArguments arguments;
    try {
        arguments = HeadlessArguments::parse(words);
    } catch (const UsageError& error) {
        std::cerr << "veilbrook-headless: " << error.what() << "\n\n" << usageText();
        return usageExitStatus;
    }
    if (arguments.command == HeadlessArguments::Command::help) {
        std::cout << usageText();
        return 0;
    }

    try {
        InterruptWatcher interrupts;
        return arguments.command == HeadlessArguments::Command::inspect ? runInspect(arguments)
                                                                          : runScrub(arguments, interrupts);
    } catch (const std::exception& error) {
        std::cerr << "veilbrook-headless: " << error.what() << '\n';
        return failureExitStatus;
    }
}
