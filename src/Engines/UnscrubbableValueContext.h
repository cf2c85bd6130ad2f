#pragma once

// A ruled value the scrubber cannot rewrite (a JSON document nested too deep) fails the run;
// a text engine names the table and the line of the statement that holds it.

#include <cstdint>
#include <string_view>

#include "Engines/DeterministicScrubber.h"
#include "Models/VeilbrookError.h"

namespace veilbrook {

// `rewrite()`'s result; its UnscrubbableValueError becomes VeilbrookError::unreadableData.
template <typename Rewrite>
auto rewriteNamingTheData(std::string_view table, std::int64_t line, Rewrite&& rewrite) {
    try {
        return rewrite();
    } catch (const UnscrubbableValueError& error) {
        throw VeilbrookError::unreadableData(table, line, error.what());
    }
}

}  // namespace veilbrook
