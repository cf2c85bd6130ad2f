#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veilbrook {

// The program's own failures. `what()` is the user-facing message.
class VeilbrookError : public std::runtime_error {
public:
    enum class Kind {
        unreadableFile, sqliteError, invalidRecipe, outputMatchesInput, cancelled, dumpEndsInsideData, unreadableData
    };

    static VeilbrookError unreadableFile(std::string_view detail);
    static VeilbrookError sqliteError(std::string_view detail);
    static VeilbrookError invalidRecipe(std::string_view detail);
    static VeilbrookError outputMatchesInput();
    static VeilbrookError cancelled();
    // A dump cut off inside a table's data (mid-row, mid-string): the run fails.
    static VeilbrookError dumpEndsInsideData(std::string_view table, std::int64_t line);
    // Data of a table that a scrub cannot rewrite, or whose extent it cannot tell: the run
    // fails rather than copy it unscrubbed. `reason` says what could not be read.
    static VeilbrookError unreadableData(std::string_view table, std::int64_t line, std::string_view reason);

    Kind kind() const noexcept { return kind_; }
    // Empty for the cases that carry no detail.
    const std::string& detail() const noexcept { return detail_; }
    std::string errorDescription() const { return what(); }

private:
    VeilbrookError(Kind kind, std::string detail, const std::string& message);

    Kind kind_;
    std::string detail_;
};

}  // namespace veilbrook
