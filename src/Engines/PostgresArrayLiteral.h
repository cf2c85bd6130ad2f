#pragma once

// PostgreSQL array literals (`{a@x.org,"b c",NULL,{d}}`): a faking rule on an array column
// rewrites each element and keeps the literal a valid array, or the dump would not load back.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace veilbrook::PostgresArrayLiteral {

// `text` with every non-NULL element (at any nesting depth) replaced by `fake` of its decoded
// value. Braces, delimiters, white space, a leading dimension decoration (`[1:2]=`), NULL
// elements and each element's quoting are kept; an unquoted element whose replacement needs
// quotes gets them. Nullopt when `text` is not a well-formed array literal.
std::optional<std::string> rewriteElements(std::string_view text,
                                           const std::function<std::string(std::string_view)>& fake);

}  // namespace veilbrook::PostgresArrayLiteral
