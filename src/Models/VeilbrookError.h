#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace veilbrook {

// The program's own failures. `what()` is the user-facing message.
class VeilbrookError : public std::runtime_error {
public:
    enum class Kind { unreadableFile, sqliteError, invalidRecipe, invalidRule, outputMatchesInput, cancelled };

    static VeilbrookError unreadableFile(std::string_view detail);
    static VeilbrookError sqliteError(std::string_view detail);
    static VeilbrookError invalidRecipe(std::string_view detail);
    static VeilbrookError invalidRule(std::string_view detail);
    static VeilbrookError outputMatchesInput();
    static VeilbrookError cancelled();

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
