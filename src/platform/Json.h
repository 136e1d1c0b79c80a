#pragma once

// The JSON library for every file that parses, builds or writes JSON: include this header, never
// <nlohmann/json.hpp> itself (scripts/check-layers fails on that). The library is all templates,
// and every file that used it compiled the same value type, parser and writer again; the
// declarations below have them compiled once, in Json.cpp, and every other file only calls them.
// Headers that only pass JSON values along include <nlohmann/json_fwd.hpp> instead.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velko::json_instances {

// What the parser reads: a std::string (or a range of one) and a character pointer (a string
// literal, a std::string_view, a buffer's data).
using StringInput = nlohmann::detail::iterator_input_adapter<std::string::const_iterator>;
using PointerInput = nlohmann::detail::iterator_input_adapter<const char*>;

}  // namespace velko::json_instances

// The value type's own members (dump, operator[] with a string key, at, find, erase, the
// comparisons). Its member templates (get<T>, value(), the converting constructors) are small and
// stay per file.
extern template class nlohmann::basic_json<>;
// Its storage: objects and arrays.
extern template class std::map<std::string, nlohmann::json, std::less<>>;
extern template class std::vector<nlohmann::json>;
// Reading: the lexer and parser for each input, and the builders they fill.
extern template class nlohmann::detail::lexer<nlohmann::json, velko::json_instances::StringInput>;
extern template class nlohmann::detail::lexer<nlohmann::json, velko::json_instances::PointerInput>;
extern template class nlohmann::detail::parser<nlohmann::json, velko::json_instances::StringInput>;
extern template class nlohmann::detail::parser<nlohmann::json, velko::json_instances::PointerInput>;
extern template class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
extern template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;
// Writing, and iterating over a constant value (the other iterator cannot be instantiated whole:
// its conversion from a constant iterator compiles only in the other direction).
extern template class nlohmann::detail::serializer<nlohmann::json>;
extern template class nlohmann::detail::iter_impl<const nlohmann::json>;
