#include "platform/Json.h"

#include <string_view>
#include <type_traits>
#include <utility>

namespace velko::json_instances {

// The declarations in Json.h save nothing if they name other types than those the library uses.
static_assert(
    std::is_same_v<nlohmann::json::object_t, std::map<std::string, nlohmann::json, std::less<>>>);
static_assert(std::is_same_v<nlohmann::json::array_t, std::vector<nlohmann::json>>);
static_assert(
    std::is_same_v<decltype(nlohmann::detail::input_adapter(std::declval<const std::string&>())),
                   StringInput>);
static_assert(
    std::is_same_v<decltype(nlohmann::detail::input_adapter(std::declval<std::string_view>())),
                   PointerInput>);
static_assert(std::is_same_v<decltype(nlohmann::detail::input_adapter(std::declval<const char*>())),
                             PointerInput>);

}  // namespace velko::json_instances

// The value type, its storage, its writer and its constant iterator; the reader is compiled in
// JsonReading.cpp, a step of its own, so that neither step is long.
template class nlohmann::basic_json<>;
template class std::map<std::string, nlohmann::json, std::less<>>;
template class std::vector<nlohmann::json>;
template class nlohmann::detail::serializer<nlohmann::json>;
template class nlohmann::detail::iter_impl<const nlohmann::json>;
