/*
 * Compiles SubjectCore once for each of the common payload types, to match the extern template
 * declarations in its header.
 */
#include "platform/SubjectCore.h"

namespace velko::detail {

template class SubjectCore<bool>;
template class SubjectCore<int>;
template class SubjectCore<std::int64_t>;
template class SubjectCore<double>;
template class SubjectCore<std::string>;
template class SubjectCore<std::vector<std::string>>;
template class SubjectCore<std::monostate>;

}  // namespace velko::detail
