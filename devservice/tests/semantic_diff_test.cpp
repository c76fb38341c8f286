/*
 * Tests semantic_diff, which compares a file's text before and after and returns SemanticChange
 * entries, each with a description and a dangerous flag. Most cases edit one shared five-line
 * program that holds a timer call, an interlock assignment and an output, then use has() to look
 * for a finding with the expected flag. The cases cover timer presets, output logic, interlocks,
 * comment-only edits, files added or removed (std::nullopt on one side), non-.st files, and how
 * loosely the statements may be written.
 */
#include "semantic_diff.hpp"

#include <gtest/gtest.h>

using devservice::semantic_diff;

namespace {

// Five lines counting PROGRAM and END_PROGRAM, which is where "New file with 5 lines" below comes
// from.
const char* kBefore =
    "PROGRAM Main\n"
    "ClampDelay(IN := I_PartPresent, PT := T#800MS);\n"
    "SafetyInterlockOK := I_DoorClosed AND I_LightCurtainClear AND NOT I_EStop;\n"
    "Q_WeldEnable := ClampDelay.Q AND SafetyInterlockOK;\n"
    "END_PROGRAM\n";

// Text and flag must match on the same entry, and the text need only be a substring, so long
// descriptions can be checked by their start.
bool has(const std::vector<devservice::SemanticChange>& changes, const std::string& text, bool dangerous) {
  for (const auto& c : changes)
    if (c.description.find(text) != std::string::npos && c.dangerous == dangerous) return true;
  return false;
}

}  // namespace

TEST(SemanticDiff, FindsTimerOutputAndInterlockChanges) {
  const char* after =
      "PROGRAM Main\n"
      "ClampDelay(IN := I_PartPresent, PT := T#400MS); // faster\n"
      "SafetyInterlockOK := I_DoorClosed AND NOT I_EStop;\n"
      "Q_WeldEnable := ClampDelay.Q;\n"
      "END_PROGRAM\n";
  // The trailing "// faster" on the timer line adds no extra finding, which is why exactly three
  // changes are expected.
  auto changes = semantic_diff("Main.st", std::string(kBefore), std::string(after));
  // ClampDelay's shortened preset is expected to be harmless here, while the shortened Guard
  // timers in ReadsTimersAndOutputsAsWritten are expected to be dangerous.
  EXPECT_TRUE(has(changes, "Timer ClampDelay preset changed from T#800MS to T#400MS", false));
  EXPECT_TRUE(has(changes, "Output Q_WeldEnable logic changed", true));
  EXPECT_TRUE(has(changes,
                  "Safety interlock SafetyInterlockOK changed from \"SafetyInterlockOK := I_DoorClosed AND "
                  "I_LightCurtainClear AND NOT I_EStop;\" to \"SafetyInterlockOK := I_DoorClosed AND NOT I_EStop;\"",
                  true));
  // Each change is reported once: the timer, the output and the interlock.
  EXPECT_EQ(changes.size(), 3u);
}

TEST(SemanticDiff, RemovedInterlockIsDangerousAddedOneIsNot) {
  std::string without = kBefore;
  // Erases the whole interlock line with its newline, leaving a four-line program without it.
  without.erase(without.find("SafetyInterlockOK :="),
                std::string("SafetyInterlockOK := I_DoorClosed AND I_LightCurtainClear AND NOT I_EStop;\n").size());
  auto removed = semantic_diff("Main.st", std::string(kBefore), without);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_TRUE(has(removed, "Safety interlock removed: SafetyInterlockOK :=", true));
  // The same two texts with their order swapped turn the removal into an addition, and the flag
  // flips with it.
  auto added = semantic_diff("Main.st", without, std::string(kBefore));
  ASSERT_EQ(added.size(), 1u);
  EXPECT_TRUE(has(added, "Safety interlock added: SafetyInterlockOK :=", false));
}

TEST(SemanticDiff, CommentOnlyEditsAreHarmless) {
  // One appended comment line gives exactly one harmless finding, while identical texts give no
  // entries at all, not even the formatting note.
  std::string after = std::string(kBefore) + "// reviewed 2024\n";
  auto changes = semantic_diff("Main.st", std::string(kBefore), after);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].description, "Formatting or comment changes only");
  EXPECT_FALSE(changes[0].dangerous);
  EXPECT_TRUE(semantic_diff("Main.st", std::string(kBefore), std::string(kBefore)).empty());
}

TEST(SemanticDiff, AddedRemovedAndOtherFiles) {
  auto added = semantic_diff("Main.st", std::nullopt, std::string(kBefore));
  EXPECT_TRUE(has(added, "New file with 5 lines", false));
  auto removed = semantic_diff("Main.st", std::string(kBefore), std::nullopt);
  EXPECT_TRUE(has(removed, "File removed, including its safety interlock logic", true));
  // "b" is replaced by "c" and "d" is new, so 2 lines are added and 1 is removed.
  auto other = semantic_diff("notes.txt", std::string("a\nb\n"), std::string("a\nc\nd\n"));
  EXPECT_TRUE(has(other, "Content changed: 2 lines added, 1 lines removed", false));
}

// How the statements are read: timer calls in any letter case and spacing, the last
// preset of a call, units and fractions, outputs with "%" addresses and without ";".
TEST(SemanticDiff, ReadsTimersAndOutputsAsWritten) {
  // Row 3 reads the last PT of a call (T#3s), row 4 shows that XPT is not read as a preset, rows 5
  // and 7 have no ";", and row 6 keeps a second ";" in the logic.
  struct Case {
    const char* before;
    const char* after;
    const char* finding;
    bool dangerous;
  } cases[] = {
      {"GuardDelay(IN := x, pt := t#2s);", "GuardDelay(IN := x, pt:=t#1.5s);",
       "Timer GuardDelay preset changed from t#2s to t#1.5s", true},
      {"GuardDelay (PT := T#1M30S)", "GuardDelay (PT := T#90500MS)",
       "Timer GuardDelay preset changed from T#1M30S to T#90500MS", false},
      {"run := Guard_T(IN := a, PT := T#1s, PT := T#3s);", "run := Guard_T(IN := a, PT := T#2s);",
       "Timer Guard_T preset changed from T#3s to T#2s", true},
      {"Lamp(IN := a, XPT := T#1s);", "Lamp(IN := a, PT := T#1H);", "Timer Lamp added with preset T#1H", false},
      {"%QX0.1 := Start AND Guard_OK ;  ", "%QX0.1 := Start",
       "Output %QX0.1 logic changed from \"Start AND Guard_OK\" to \"Start\"", true},
      {"Q_Lamp := a;", "Q_Lamp := a;;", "Output Q_Lamp logic changed from \"a\" to \"a;\"", false},
      {"q_horn := a", "q_horn :=", "Output q_horn is no longer assigned", false},
  };
  for (const auto& c : cases) {
    // Each one-line snippet gets a newline so that it is a complete line, as in kBefore.
    const auto changes = semantic_diff("Main.st", std::string(c.before) + "\n", std::string(c.after) + "\n");
    EXPECT_TRUE(has(changes, c.finding, c.dangerous)) << c.before << " -> " << c.after;
  }
}
