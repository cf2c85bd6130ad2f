#include "App/ErrorDescription.h"

namespace veilbrook {

namespace {
constexpr const char* genericDescription = "The operation couldn’t be completed.";
}  // namespace

std::string localizedDescription(const std::exception_ptr& error) {
    if (!error) return genericDescription;
    // VeilbrookError is a std::runtime_error whose what() is its user-facing message.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return genericDescription;
    }
}

}  // namespace veilbrook
