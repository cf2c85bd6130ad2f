/*
 * Builds the program's errors through one named function per kind, each pairing a fixed sentence
 * with the caller's detail, so that the wording shown to users stays in one place.
 */
#include "Models/VeilbrookError.h"

#include <string>

namespace veilbrook {

// Private and not explicit: only the named functions can reach it, and their braced return lists
// depend on the implicit conversion.
VeilbrookError::VeilbrookError(Kind kind, std::string detail, const std::string& message)
    : std::runtime_error(message), kind_(kind), detail_(std::move(detail)) {}

VeilbrookError VeilbrookError::unreadableFile(std::string_view detail) {
    return {Kind::unreadableFile, std::string(detail), "Could not read dump file: " + std::string(detail)};
}

VeilbrookError VeilbrookError::sqliteError(std::string_view detail) {
    return {Kind::sqliteError, std::string(detail), "SQLite engine error: " + std::string(detail)};
}

VeilbrookError VeilbrookError::invalidRecipe(std::string_view detail) {
    return {Kind::invalidRecipe, std::string(detail), "Invalid .veilbrook.json recipe: " + std::string(detail)};
}

VeilbrookError VeilbrookError::outputMatchesInput() {
    return {Kind::outputMatchesInput, {},
            "Output path must be different from the original input file. Veilbrook never mutates source dumps."};
}

VeilbrookError VeilbrookError::cancelled() {
    return {Kind::cancelled, {}, "Scrub operation was cancelled."};
}

VeilbrookError VeilbrookError::dumpEndsInsideData(std::string_view table, std::int64_t line) {
    std::string detail = std::string(table) + " (line " + std::to_string(line) + ")";
    return {Kind::dumpEndsInsideData, detail, "The dump ends inside the data of table " + detail};
}

VeilbrookError VeilbrookError::unreadableData(std::string_view table, std::int64_t line, std::string_view reason) {
    std::string detail = std::string(table) + " (line " + std::to_string(line) + "): " + std::string(reason);
    return {Kind::unreadableData, detail, "Could not read the data of table " + detail};
}

}  // namespace veilbrook
