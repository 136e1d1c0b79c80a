#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/text/KeyNames.h"

namespace velko {
namespace {

TEST(KeyNames, NamesAGlyphCombinationAsTheDesktopDoes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"⌘↩", "Super+Enter"},
        {"⌘⇧↩", "Super+Shift+Enter"},
        {"⌘/", "Super+/"},
        {"⌘⌥⌃T", "Ctrl+Alt+Super+T"},
        {"⌘8", "Super+8"},
        {"⌘⌥⌫", "Alt+Super+Backspace"},
        // The order written and a repeated glyph change nothing.
        {"⌃⇧⌥⌘R", "Ctrl+Alt+Super+Shift+R"},
        {"⌥⌘⌘x", "Alt+Super+x"},
        {"⌘", "Super"},
        {"↩", "Enter"},
        {"R", "R"},
        {"", ""},
    };
    for (const auto& [glyphs, named] : cases) EXPECT_EQ(KeyNames::named(glyphs), named) << glyphs;
    EXPECT_EQ(KeyNames::parts("⌘⇧↩"), (std::vector<std::string>{"Super", "Shift", "Enter"}));
}

TEST(KeyNames, NamesEveryCombinationInAText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Press ⌘↩ or ⌘⇧↩ when you need help!",
         "Press Super+Enter or Super+Shift+Enter when you need help!"},
        {"⌘/: Toggle Visibility", "Super+/: Toggle Visibility"},
        {"Ask AI ⌘↩", "Ask AI Super+Enter"},
        {"• ⌘⌥C - Test ChromaDB integration\n• ⌘⌥⌃T - Full test suite",
         "• Alt+Super+C - Test ChromaDB integration\n• Ctrl+Alt+Super+T - Full test suite"},
        {"(⌘8)", "(Super+8)"},
        // A modifier before a space or at the end names only itself.
        {"Press ⌘ + Enter", "Press Super + Enter"},
        {"hold ⌘", "hold Super"},
        // A key glyph with no modifier before it is no combination.
        {"Submit ↩", "Submit ↩"},
        {"✅ Ready 🎯, no keys", "✅ Ready 🎯, no keys"},
        {"", ""},
    };
    for (const auto& [text, named] : cases) EXPECT_EQ(KeyNames::inText(text), named) << text;
}

}  // namespace
}  // namespace velko
