#pragma once

namespace veilbrook {

// Specialised for every enumeration that lists its cases; `allCases<E>` is in table order.
template <typename E>
struct CaseList;
template <typename E>
inline constexpr auto allCases = CaseList<E>::values;

}  // namespace veilbrook
