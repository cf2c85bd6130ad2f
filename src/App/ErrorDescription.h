#pragma once

// The one-line text the workbench shows for an error that ended an action.

#include <exception>
#include <string>

namespace veilbrook {

// A VeilbrookError's message, another exception's what(), or a generic line for anything else.
std::string localizedDescription(const std::exception_ptr& error);

}  // namespace veilbrook
