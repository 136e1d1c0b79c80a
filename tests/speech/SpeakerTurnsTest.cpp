/*
 * Checks where SpeakerTurns reports a change of speaker, feeding it 0.1 s blocks that each say
 * whether the local side, the remote side, both or neither is speaking. A change is expected only
 * at the other side's first block after at least four quiet blocks. Three quiet blocks,
 * overlapping talk, one side's own pauses and the first voice after silence give no change.
 */
#include <gtest/gtest.h>

#include <vector>

#include "speech/SpeakerTurns.h"

namespace velko {
namespace {

// One block of 0.1 s: who speaks in it.
struct Block {
    bool local;
    bool remote;
};

// Uses one SpeakerTurns for the whole sequence, passing 1600 samples per block, and returns the
// index of every block that reports a change. For example, 5 buyer, 4 quiet and 5 seller blocks
// give {9}, the first seller block.
std::vector<size_t> boundaries(const std::vector<Block>& blocks) {
    SpeakerTurns turns;
    std::vector<size_t> found;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (turns.changesSpeaker({blocks[i].local, blocks[i].remote}, 1600)) found.push_back(i);
    }
    return found;
}

std::vector<Block> repeat(Block block, int count) {
    return std::vector<Block>(static_cast<size_t>(count), block);
}

std::vector<Block> joined(std::initializer_list<std::vector<Block>> parts) {
    std::vector<Block> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Block lists local then remote, so the buyer is the remote side and the seller the local one.
constexpr Block kBuyer{false, true};
constexpr Block kSeller{true, false};
constexpr Block kQuiet{false, false};
constexpr Block kBoth{true, true};

TEST(SpeakerTurnsTest, AnUtteranceEndsWhereTheOtherSideTakesOverAfterTheEndOfSpeechTime) {
    struct Case {
        const char* name;
        std::vector<Block> blocks;
        std::vector<size_t> expected;
    };
    const std::vector<Case> cases{
        {"the seller answers 1.5 s after the buyer",
         joined({repeat(kBuyer, 20), repeat(kQuiet, 15), repeat(kSeller, 20)}),
         {35}},
        {"exactly the end-of-speech time of quiet is enough",
         joined({repeat(kBuyer, 5), repeat(kQuiet, 4), repeat(kSeller, 5)}),
         {9}},
        {"a quicker answer takes the turn without a cut",
         joined({repeat(kBuyer, 5), repeat(kQuiet, 3), repeat(kSeller, 5)}),
         {}},
        {"talk that overlaps takes the turn without a cut",
         joined({repeat(kBuyer, 5), repeat(kBoth, 3), repeat(kSeller, 10)}),
         {}},
        {"one side's pauses are no boundary",
         joined({repeat(kSeller, 5), repeat(kQuiet, 20), repeat(kSeller, 5)}),
         {}},
        {"a turn each way",
         joined({repeat(kSeller, 5), repeat(kQuiet, 8), repeat(kBuyer, 5), repeat(kQuiet, 8),
                 repeat(kSeller, 5)}),
         {13, 26}},
        {"the first voice after silence opens the first turn",
         joined({repeat(kQuiet, 30), repeat(kBuyer, 5)}),
         {}},
    };
    for (const Case& item : cases) EXPECT_EQ(boundaries(item.blocks), item.expected) << item.name;
}

TEST(SpeakerTurnsTest, AResetStartsWithNobodysTurn) {
    SpeakerTurns turns;
    for (int i = 0; i < 5; ++i) turns.changesSpeaker({false, true}, 1600);
    for (int i = 0; i < 10; ++i) turns.changesSpeaker({false, false}, 1600);
    // Without the reset, this seller block after the buyer and 1 s of quiet would be a change;
    // after it, no side has the turn.
    turns.reset();
    EXPECT_FALSE(turns.changesSpeaker({true, false}, 1600));
}

}  // namespace
}  // namespace velko
