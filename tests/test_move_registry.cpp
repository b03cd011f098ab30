// The move registry: the settings lines it writes, rebuilding a move from its name and settings
// line (aliases included), and the refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "fixtures.hpp"
#include "zeldreamAdaptiveMove.hpp"
#include "zeldreamArchiveMove.hpp"
#include "zeldreamMoveRegistry.hpp"
#include "zeldreamSeededUniform.hpp"

namespace {

using namespace ZelDREAM;
using zdtest::messageOf;

// Settings lines as sample files hold them.
const char* const kAdaptiveLine =
    "pairs=3 crossover_values=3 jump_multiplier=1 mode_jump_probability=0.20000000000000001 "
    "mode_jump_floor=0.01 jump_noise=0.10000000000000001 noise_scale=9.9999999999999995e-07 "
    "crossover_floor=-1 crossover_power=16 outlier_interval=1000 bounds=reject";
// Starts with a space because it is joined straight onto kAdaptiveLine: the archive move writes
// the adaptive settings first, then these seven of its own.
const char* const kArchiveExtra =
    " initial_archive=0 append_interval=10 append_chains=10 snooker_probability=0.10000000000000001 "
    "snooker_floor=0.01 burn_in_trim=1 archive_cap=0";

// Pins the text of the settings lines, key order and number format included, then checks the
// registry's listed defaults against what freshly created moves report.
TEST(MoveRegistry, SettingsLinesKeepTheirFormAndDefaults) {
    // The first modes keep their places (the order numbers the strict checks' streams); later
    // moves are appended.
    const std::vector<std::string> names = getMoveNames();
    // Fatal, because the next check forms names.begin() + 3, which is out of range for a shorter
    // list.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
              (std::vector<std::string>{"plain", "adaptive", "archive"}));
    // Later moves are looked up by name only, so further ones can be appended without touching
    // this test.
    EXPECT_NE(std::find(names.begin(), names.end(), "tempered"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "multitry"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "fitted"), names.end());
    EXPECT_EQ(AdaptiveMove().getSettings(), kAdaptiveLine);
    EXPECT_EQ(ArchiveMove().getSettings(), std::string(kAdaptiveLine) + kArchiveExtra);
    ArchiveMove changed;
    changed.setMaxPairs(2);
    changed.setBoundHandling(bound_clip);
    // Written back as 0.69999999999999996: 17 significant digits are enough to read the same
    // double back.
    changed.setJumpMultiplier(0.7);
    changed.setArchiveCap(100);
    changed.setInitialArchiveSize(30);
    // The keys keep their fixed order whatever order the setters ran in: archive_cap was set
    // before initial_archive but is still written last.
    EXPECT_EQ(changed.getSettings(),
              "pairs=2 crossover_values=3 jump_multiplier=0.69999999999999996 "
              "mode_jump_probability=0.20000000000000001 mode_jump_floor=0.01 jump_noise=0.10000000000000001 "
              "noise_scale=9.9999999999999995e-07 crossover_floor=-1 crossover_power=16 outlier_interval=1000 "
              "bounds=clip initial_archive=30 append_interval=10 append_chains=10 "
              "snooker_probability=0.10000000000000001 snooker_floor=0.01 burn_in_trim=1 "
              "archive_cap=100");
    for (const MoveEntry& entry : getMoveRegistry()) {
        const std::unique_ptr<DREAMMove> fresh = entry.create();
        EXPECT_EQ(fresh->getName(), entry.name);
        std::string line;
        // Joins key=default items with single spaces and none in front, the form getSettings()
        // writes. A move without settings gives an empty line.
        for (const MoveSetting& setting : entry.settings)
            line += (line.empty() ? "" : " ") + setting.key + "=" + setting.defaultValue;
        EXPECT_EQ(fresh->getSettings(), line) << entry.name;
    }
}

// Equal settings lines alone would not show that a setting took effect, so the original and the
// rebuilt move also each run on identically seeded samplers and must give the same samples.
TEST(MoveRegistry, AMoveRebuiltFromItsSettingsLineDrawsAlike) {
    ArchiveMove original;
    original.setMaxPairs(2);
    original.setBoundHandling(bound_reflect);
    original.setSnookerProbability(0.3);
    original.setCrossoverFloor(0.01);
    original.setNumCrossoverValues(25);
    // Any order: the line names nCR = 25 before the floor it needs.
    const std::unique_ptr<DREAMMove> shuffled =
        makeMove("archive", "crossover_floor=0.01 max_pairs=2 bound_handling=reflect crossover_values=25 "
                            "snooker_probability=0.3");
    const std::unique_ptr<DREAMMove> rebuilt = makeMove("archive", original.getSettings());
    EXPECT_EQ(rebuilt->getSettings(), original.getSettings());
    // The shuffled line used the aliases max_pairs and bound_handling, yet getSettings() writes
    // pairs and bounds, so the lines can match only if aliases set the same values.
    EXPECT_EQ(shuffled->getSettings(), original.getSettings());

    std::vector<double> runs[2];
    DREAMMove* moves[2] = {&original, rebuilt.get()};
    for (int k = 0; k < 2; ++k) {
        // Built anew in each pass, so that the starting points restart from seed 5 and both moves
        // begin at the same positions.
        struct Gauss : zdtest::UnboundedTarget {
            Gauss() : zdtest::UnboundedTarget(3), starts(5) {}
            using ProbabilityWeightFunction::evaluate;
            // Points arrive packed one after another, three coordinates each, so x.size() / 3
            // values are returned. The result is a log density whatever the flag says, which is
            // why the run below asks for the log form.
            void evaluate(const std::vector<double>& x, std::vector<double>& y, bool) override {
                y.resize(x.size() / 3);
                for (std::size_t p = 0; p < y.size(); ++p)
                    y[p] = -0.5 *
                           (x[3 * p] * x[3 * p] + x[3 * p + 1] * x[3 * p + 1] + x[3 * p + 2] * x[3 * p + 2]);
            }
            // Uses its own source, so the starting points take no draws from the one given to the
            // sampler.
            void getInitialSample(double* x) override {
                for (int j = 0; j < 3; ++j)
                    x[j] = starts.getSample01();
            }
            SeededUniformSampler starts;
        } target;
        SeededUniformSampler source(6);
        ZelvarionDREAM s;
        zdtest::setUpSampler(s, &source, &target, moves[k], 4);
        s.collectSamples(50, 50, runs[k], true);
    }
    // Exact equality: one extra draw or a different rounding in either move would separate the
    // runs.
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(makeMove("plain", "")->getName(), std::string("plain"));
}

TEST(MoveRegistry, UnknownNamesKeysAndValuesAreRefused) {
    struct Case {
        const char* name;
        const char* line;
        const char* message;
    };
    // The cases cover an unknown name, malformed items, keys the move lacks, and values that do
    // not parse or are out of range. pairs=0 parses as a whole number, so its refusal comes from
    // the setter and carries the setter's message.
    const Case cases[] = {
        {"snooker", "", "ERROR: makeMove(): no move is named 'snooker'; the moves: plain, adaptive, archive"},
        {"adaptive", "pairs", "ERROR: makeMove(): a settings line holds key=value items, not 'pairs'"},
        {"adaptive", "=3", "ERROR: makeMove(): a settings line holds key=value items, not '=3'"},
        {"adaptive", "snooker_probability=0.1", "the adaptive move has no setting 'snooker_probability'"},
        {"plain", "pairs=2", "the plain move has no setting 'pairs'; it has no settings"},
        {"adaptive", "pairs=two", "setting 'pairs' needs a whole number, not 'two'"},
        {"adaptive", "pairs=2.5", "setting 'pairs' needs a whole number, not '2.5'"},
        {"adaptive", "pairs=0", "ERROR: AdaptiveMove::setMaxPairs(): needs at least one pair"},
        {"adaptive", "jump_noise=0.1x", "setting 'jump_noise' needs a number, not '0.1x'"},
        {"adaptive", "bounds=wrap", "setting 'bounds' is 'reject', 'fold', 'reflect' or 'clip', not 'wrap'"},
        {"archive", "archive_cap=-4", "setting 'archive_cap' needs a whole number >= 0, not '-4'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.line);
        const std::string message = messageOf<std::invalid_argument>([&] { makeMove(c.name, c.line); });
        // Only a part of the message has to match, so the list of moves may go on after archive.
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    AdaptiveMove move;
    // Two rather than the default three, so that the check after the refused -1 would notice a
    // reset to the default as well as a changed value.
    move.setMaxPairs(2);
    EXPECT_THROW(applyMoveSetting(move, "pairs", "-1"), std::invalid_argument);
    EXPECT_EQ(move.getMaxPairs(), 2);
    // Aliases also work when a single setting is applied to an existing move.
    applyMoveSetting(move, "bound_handling", "fold");
    EXPECT_EQ(move.getBoundHandling(), bound_fold);
}

} // namespace
