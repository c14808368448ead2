// What every table of texts keeps to: each text in both languages, with
// the same arguments in each and the right number of a counted word's forms.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "class-set/core/texts.h"

// {N} and {N:...}: which arguments a text uses, and how many forms each
// counted word has.
struct Placeholders {
    std::set<std::string> arguments;
    std::set<std::size_t> formCounts;
};

inline Placeholders PlaceholdersOf(std::string_view text)
{
    Placeholders found;
    for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
        const std::size_t close = text.find('}', open);
        const std::string_view inside = text.substr(open + 1, close - open - 1);
        const std::size_t colon = inside.find(':');
        found.arguments.insert(std::string(inside.substr(0, colon)));
        if (colon != std::string_view::npos) {
            found.formCounts.insert(static_cast<std::size_t>(std::count(inside.begin(), inside.end(), '|')) +
                                    1);
        }
    }
    return found;
}

inline void ExpectAlikeInBothLanguages(TextRef id)
{
    const std::string_view russian = TextOf(id, Language::Russian);
    const std::string_view english = TextOf(id, Language::English);
    EXPECT_FALSE(russian.empty());
    EXPECT_FALSE(english.empty());
    const Placeholders ru = PlaceholdersOf(russian);
    const Placeholders en = PlaceholdersOf(english);
    EXPECT_EQ(ru.arguments, en.arguments) << russian << " / " << english;
    for (const std::size_t forms : ru.formCounts) {
        EXPECT_EQ(forms, 3U) << russian;
    }
    for (const std::size_t forms : en.formCounts) {
        EXPECT_EQ(forms, 2U) << english;
    }
}
