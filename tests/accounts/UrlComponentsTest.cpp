/*
 * Checks the URL parser. parse splits scheme, host and query as written, keeping their case, and
 * refuses text that is no absolute URL or holds raw characters outside the allowed set. queryItems
 * then decodes name and value pairs in their order. Decoding is strict: a malformed escape,
 * invalid UTF-8 or an encoded control character makes the whole list absent, while '+' becomes a
 * space as in forms.
 */
#include <gtest/gtest.h>

#include "accounts/UrlComponents.h"

namespace velko {
namespace {

TEST(UrlComponents, SplitsSchemeHostAndQueryAsWritten) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        std::optional<std::string> query;
        bool web;
    };
    // Scheme and host keep their case; userinfo, port, path and fragment are dropped, and a
    // bracketed IPv6 host stays bracketed. Here the web addresses are http and https with a host;
    // https with an empty host is not one.
    const std::vector<Case> cases{
        {"tavrin://auth?token=a&x", "tavrin", "auth", "token=a&x", false},
        {"TAVRIN://Auth/path?q#frag", "TAVRIN", "Auth", "q", false},
        {"https://user@web.example:8443/login?app=tavrin&redirect=tavrin://auth", "https",
         "web.example", "app=tavrin&redirect=tavrin://auth", true},
        {"http://[::1]:80/x", "http", "[::1]", std::nullopt, true},
        {"mailto:a@example.com", "mailto", "", std::nullopt, false},
        {"https:///nohost", "https", "", std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto url = UrlComponents::parse(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->scheme(), c.scheme) << c.text;
        EXPECT_EQ(url->host(), c.host) << c.text;
        EXPECT_EQ(url->query(), c.query) << c.text;
        EXPECT_EQ(url->isWebAddress(), c.web) << c.text;
    }
}

TEST(UrlComponents, RefusesTextThatIsNoAbsoluteUrl) {
    for (const char* text :
         {"", "auth?x=1", "1tavrin://auth", "tavrin://auth?x=a b", "tavrin://auth?x=%",
          "tavrin://auth?x=%4", "tavrin://auth?x=%g0", "tavrin://auth?x=\"", "tavrin://auth?x=é",
          "tavrin://auth?x=a\nb", "https://web example/login"}) {
        EXPECT_FALSE(UrlComponents::parse(text)) << text;
    }
}

TEST(UrlComponents, QueryItemsAreDecodedStrictlyAndKeepTheirOrder) {
    // Expected in order: a value, an empty value, a name with no '=' and so no value, a repeated
    // name whose value decodes escapes and turns '+' into a space, an empty name, and a name that
    // is itself escaped.
    const auto items = UrlComponents::parse("x://h?a=1&b=&c&a=%C3%B1%2B+&=v&%41=%3D")->queryItems();
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 6u);
    const std::vector<std::pair<std::string, std::optional<std::string>>> expected{
        {"a", "1"}, {"b", ""}, {"c", std::nullopt}, {"a", "ñ+ "}, {"", "v"}, {"A", "="}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*items)[i].name, expected[i].first) << i;
        EXPECT_EQ((*items)[i].value, expected[i].second) << i;
    }
    EXPECT_TRUE(UrlComponents::parse("x://h")->queryItems()->empty());
    // A bare '?' gives an empty list, not one empty item.
    EXPECT_TRUE(UrlComponents::parse("x://h?")->queryItems()->empty());
    for (const char* bad :
         {"x://h?n=%C3%28", "x://h?n=%FF", "x://h?%00=a", "x://h?t=a%0Ab", "x://h?t=%7F"}) {
        // Any one bad escape makes the whole list absent rather than skipping that item.
        EXPECT_FALSE(UrlComponents::parse(bad)->queryItems()) << bad;
    }
}

// A sign-in page writes its link as a form does: a space is '+', a plus is "%2B".
TEST(UrlComponents, QueryItemsAreDecodedAsAFormsAre) {
    struct Case {
        const char* query;
        const char* name;
        const char* value;
    };
    const std::vector<Case> cases{
        {"name=Bob+Closer", "name", "Bob Closer"},
        {"name=Bob%20Closer", "name", "Bob Closer"},
        {"email=bob%2Bdeals%40example.com", "email", "bob+deals@example.com"},
        {"first+name=+Ana++", "first name", " Ana  "},
        {"t=a%2B%2Bb+", "t", "a++b "},
        {"n=%2b", "n", "+"},
    };
    for (const auto& c : cases) {
        const auto items =
            UrlComponents::parse(std::string("tavrin://auth?") + c.query)->queryItems();
        ASSERT_TRUE(items && items->size() == 1) << c.query;
        EXPECT_EQ(items->front().name, c.name) << c.query;
        EXPECT_EQ(items->front().value, c.value) << c.query;
    }
}

}  // namespace
}  // namespace velko
