#pragma once

// The JSON library for every file that parses, builds or writes JSON: include this header, never
// <nlohmann/json.hpp> itself (scripts/check-layers fails on that). The library is all templates,
// and every file that used it compiled the same value type, parser and writer again; the
// declarations below have them compiled once, in Json.cpp and JsonReading.cpp, and every other
// file only calls them.
// Headers that only pass JSON values along include <nlohmann/json_fwd.hpp> instead.

#include <cstdint>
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

// Members of the value type that Velko does not use: the binary formats, JSON patches and the
// flattened form. Declared as specializations that are never defined, so that the one compiled
// copy of the value type leaves them out (they were half of its code); a call to one fails to
// link, and then its line here goes.
namespace nlohmann {
template <>
std::vector<std::uint8_t> json::to_cbor(const json&);
template <>
void json::to_cbor(const json&, detail::output_adapter<std::uint8_t>);
template <>
void json::to_cbor(const json&, detail::output_adapter<char>);
template <>
std::vector<std::uint8_t> json::to_msgpack(const json&);
template <>
void json::to_msgpack(const json&, detail::output_adapter<std::uint8_t>);
template <>
void json::to_msgpack(const json&, detail::output_adapter<char>);
template <>
std::vector<std::uint8_t> json::to_ubjson(const json&, bool, bool);
template <>
void json::to_ubjson(const json&, detail::output_adapter<std::uint8_t>, bool, bool);
template <>
void json::to_ubjson(const json&, detail::output_adapter<char>, bool, bool);
template <>
std::vector<std::uint8_t> json::to_bjdata(const json&, bool, bool);
template <>
void json::to_bjdata(const json&, detail::output_adapter<std::uint8_t>, bool, bool);
template <>
void json::to_bjdata(const json&, detail::output_adapter<char>, bool, bool);
template <>
std::vector<std::uint8_t> json::to_bson(const json&);
template <>
void json::to_bson(const json&, detail::output_adapter<std::uint8_t>);
template <>
void json::to_bson(const json&, detail::output_adapter<char>);
template <>
json json::from_cbor(detail::span_input_adapter&&, bool, bool, cbor_tag_handler_t);
template <>
json json::from_msgpack(detail::span_input_adapter&&, bool, bool);
template <>
json json::from_ubjson(detail::span_input_adapter&&, bool, bool);
template <>
json json::from_bson(detail::span_input_adapter&&, bool, bool);
template <>
json json::diff(const json&, const json&, const std::string&);
template <>
json json::patch(const json&) const;
template <>
void json::patch_inplace(const json&);
template <>
json json::flatten() const;
template <>
json json::unflatten() const;
template <>
json json::meta();
}  // namespace nlohmann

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
