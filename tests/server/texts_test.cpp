// The server's table of texts keeps to what the set's does, and its texts
// are said, carried in a refusal and told apart by the set's own means.
#include <gtest/gtest.h>

#include "class-server/core/texts.h"
#include "class-set/core/csv.h"
#include "tests/class/texts_check.h"

namespace {

TEST(ServerTexts, EveryTextIsInBothLanguagesWithTheSameArguments)
{
    for (int i = 0; i < static_cast<int>(ServerText::Count); ++i) {
        SCOPED_TRACE(i);
        ExpectAlikeInBothLanguages(static_cast<ServerText>(i));
    }
}

TEST(ServerTexts, AreSaidAndCarriedAsTheSetsAre)
{
    EXPECT_EQ(Say(Language::Russian, ServerText::ServingAt, {"set", "http://a:1/"}),
              "раздаю \"set\" на http://a:1/");
    EXPECT_EQ(Say(Language::English, ServerText::ServingAt, {"set", "http://a:1/"}),
              "serving \"set\" at http://a:1/");
    const InputError refused("", ServerText::DatabaseLocked, {"db.sqlite"});
    EXPECT_STREQ(refused.what(),
                 "db.sqlite is locked: another server (or program) has it open; stop that one first");
    EXPECT_EQ(
        refused.message.In(Language::Russian),
        "db.sqlite заблокирована: её держит открытой другой сервер (или программа); сначала остановите его");
    // A text is told by its table and its place, not by its number.
    EXPECT_EQ(refused.message.text, ServerText::DatabaseLocked);
    EXPECT_NE(refused.message.text, ServerText::DatabaseUnusable);
    EXPECT_NE(TextRef(ServerText::KeyListsNone), TextRef(static_cast<Text>(ServerText::KeyListsNone)));
}

}  // namespace
