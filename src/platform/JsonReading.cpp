// The JSON reader's compiled copy: the lexer and parser for each input the parser reads, and the
// builders they fill (the declarations are in Json.h).
#include "platform/Json.h"

template class nlohmann::detail::lexer<nlohmann::json, velko::json_instances::StringInput>;
template class nlohmann::detail::lexer<nlohmann::json, velko::json_instances::PointerInput>;
template class nlohmann::detail::parser<nlohmann::json, velko::json_instances::StringInput>;
template class nlohmann::detail::parser<nlohmann::json, velko::json_instances::PointerInput>;
template class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;
