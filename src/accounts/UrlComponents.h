#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

// One item of a query: a name with a value ("a=b", also "a="), or a bare name ("a").
struct QueryItem {
    std::string name;
    std::optional<std::string> value;
};

// A URL split into its parts without resolving it against anything. Only well-formed absolute
// URLs parse: a scheme, nothing outside the URL character set, every '%' followed by two hex
// digits. That strictness is the point: the sign-in callback comes from outside.
class UrlComponents {
public:
    static std::optional<UrlComponents> parse(std::string_view text);

    const std::string& scheme() const { return scheme_; }
    // As written (no case folding); empty without an authority.
    const std::string& host() const { return host_; }
    const std::optional<std::string>& query() const { return query_; }

    // The query's items in order, decoded as a form's ('+' is a space, "%2B" a plus). Nothing
    // when a decoded name or value is not UTF-8 or holds a control character; an empty list
    // without a query.
    std::optional<std::vector<QueryItem>> queryItems() const;

    // Whether this is an http or https address with a host, the only kind we send requests to.
    bool isWebAddress() const;

private:
    std::string scheme_;
    std::string host_;
    std::optional<std::string> query_;
};

}  // namespace velko
