// The plan's walk and its one reboot rule, which the run and the preview share.

#include "main/plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "main/image_mode.h"
#include "support/fake_runner.h"
#include "support/log_capture.h"
#include "support/written_forms.h"

namespace hostprep {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeRunner;
using testing::RunCall;

// Writes down what it is asked, and ends the walk where it is told to.
class RecordingVisitor : public PlanVisitor {
 public:
  // The walk passes the slot's own entry of the run's outcome, so the result written here is what
  // the tests read back from outcome.slots once the walk is over.
  bool visitSlot(const Slot& slot, SlotOutcome& outcome) override {
    visits.emplace_back(slot.status_key);
    outcome.result = result;
    // The key is noted before the walk is ended, so the slot named in stop_at is still the last
    // entry of visits.
    return std::string(slot.status_key) != stop_at;
  }
  bool visitReboot(RebootStep& reboot, const RunOutcome&) override {
    visits.push_back("reboot:" + std::to_string(static_cast<int>(reboot.decision)));
    return !stop_at_reboot;
  }

  std::vector<std::string> visits;
  SlotResult result = SlotResult::kDone;
  std::string stop_at;
  bool stop_at_reboot = false;
};

// The text must match what visitReboot notes, since the tests compare the two to find the
// decision's place among the slots.
std::string decision(RebootDecision d) { return "reboot:" + std::to_string(static_cast<int>(d)); }

// The status keys of the slots that the action switches `options` select, in the tests' table's
// order.
std::vector<std::string> slotsOf(std::initializer_list<std::string_view> options) {
  // Keys come out option by option. The expectations compare in order, so a caller has to name the
  // options in the order in which the walk reaches them.
  std::vector<std::string> keys;
  for (std::string_view option : options) {
    const std::vector<std::string> of = testing::statusKeysOf(testing::slotKeysOf(option));
    keys.insert(keys.end(), of.begin(), of.end());
  }
  return keys;
}

// Joins the parts end to end, so that slot keys and the reboot entry, itself a list of one, can be
// expected as a single sequence.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Walks the same options three times: to the end, ended at the reboot decision, and ended at a
// slot. The install slots belong before the decision and the units slots after it.
TEST(PlanTest, VisitsTheSelectedSlotsAroundTheRebootDecision) {
  Options options;
  options.install = options.units = true;
  // A delay asks for a reboot, yet the decision expected below is kNotDue: the visitor answers
  // kDone without touching the record, so no package work stands recorded when the walk decides.
  options.reboot = 5;
  ConfigInit record;
  record.SystemdUnits.Enable = true;  // recorded slots are visited as well: the visitor decides

  RecordingVisitor visitor;
  RunOutcome outcome;
  walkPlan(options, record, visitor, outcome);
  EXPECT_THAT(
      visitor.visits,
      ElementsAreArray(
          concat({slotsOf({"install"}), {decision(RebootDecision::kNotDue)}, slotsOf({"units"})})));
  // Slots that were not selected get an entry too. This has to be an ASSERT, because the loop
  // below would pass without checking anything if the entries were missing.
  ASSERT_EQ(outcome.slots.size(), std::size(kSlots));
  for (const SlotOutcome& slot : outcome.slots) {
    SCOPED_TRACE(std::string(slot.slot->status_key));
    EXPECT_EQ(slot.selected, slot.slot->option == "install" || slot.slot->option == "units");
    // The equality works both ways: an unselected slot must say kNotSelected, and a selected one
    // must not, as the visitor has set it to kDone.
    EXPECT_EQ(slot.result == SlotResult::kNotSelected, !slot.selected);
    // SystemdUnits.Enable is the one field set in the record, so exactly that slot may count as
    // recorded before the walk.
    EXPECT_EQ(slot.recorded_before, slot.slot->status_key == std::string("SystemdUnitsEnable"));
  }

  // The outcome of the previous walk is passed in again, and from here on only the visits are
  // checked. Ending at the decision must keep the units slots from being visited.
  RecordingVisitor stops;
  stops.stop_at_reboot = true;
  walkPlan(options, record, stops, outcome);
  EXPECT_THAT(
      stops.visits,
      ElementsAreArray(concat({slotsOf({"install"}), {decision(RebootDecision::kNotDue)}})));

  RecordingVisitor ends;
  // Ending at a slot skips the reboot decision as well, so no "reboot:" entry may follow the key.
  ends.stop_at = "RpmPackagesInstall";
  walkPlan(options, record, ends, outcome);
  EXPECT_THAT(ends.visits, ElementsAre("RpmPackagesInstall"));
}

// On an image-mode host the walk itself refuses package work: the visitor never sees a refused
// slot, so neither the run nor the preview can issue its commands. A recorded slot runs nothing
// outside a repair and is visited as it is.
TEST(PlanTest, RefusesPackageWorkOnAnImageModeHostBeforeTheVisitor) {
  // No reboot delay is set, which is why each case expects kNotAsked between the package slots and
  // those of units and images.
  Options options;
  options.repo = options.update = options.override = options.install = options.uninstall =
      options.units = options.images = true;
  ConfigInit record;
  // Makes the install slot the one that tells the cases apart: under the refusing policy it is
  // visited because it is recorded, but with repair on it would run commands and is refused like
  // the others.
  record.RpmPackages.Install = true;
  const std::vector<std::string> after_reboot = slotsOf({"units", "images"});
  struct Case {
    std::string label;
    ImageModeOutcome image_mode;
    bool repair;
    // In each case this list and refused share out the same four package slots, so a slot moved
    // out of one has to appear in the other. Both follow the table's order.
    std::vector<std::string> package_visits;  // after the repository slots
    std::vector<std::string> refused;
  };
  using State = ImageModeOutcome::State;
  // No policy is named, so the default one applies, and that is the one the "refuse" cases rely
  // on.
  const ImageModeOutcome booted{.state = State::kBooted, .image = "quay.io/example/os:42"};
  // In the upgrade case, for example, the update is visited because the policy allows it and the
  // install because it is recorded, which leaves the override and the uninstall refused.
  const Case cases[] = {
      {"not an image-mode host",
       {},
       false,
       {"RpmPackagesUpdate", "RpmPackagesOverride", "RpmPackagesInstall", "RpmPackagesUninstall"},
       {}},
      {"refuse",
       booted,
       false,
       {"RpmPackagesInstall"},
       {"RpmPackagesUpdate", "RpmPackagesOverride", "RpmPackagesUninstall"}},
      {"refuse, under --repair",
       booted,
       true,
       {},
       {"RpmPackagesUpdate", "RpmPackagesOverride", "RpmPackagesInstall", "RpmPackagesUninstall"}},
      {"cannot tell counts as image-mode",
       {.state = State::kCannotTell, .reason = "bootc status --format=json: exit status 1"},
       false,
       {"RpmPackagesInstall"},
       {"RpmPackagesUpdate", "RpmPackagesOverride", "RpmPackagesUninstall"}},
      {"upgrade: the update runs",
       {.state = State::kBooted, .policy = ImageModePolicy::kUpgrade},
       false,
       {"RpmPackagesUpdate", "RpmPackagesInstall"},
       {"RpmPackagesOverride", "RpmPackagesUninstall"}},
      {"layer: all of it runs",
       {.state = State::kBooted, .policy = ImageModePolicy::kLayer},
       true,
       {"RpmPackagesUpdate", "RpmPackagesOverride", "RpmPackagesInstall", "RpmPackagesUninstall"},
       {}},
  };
  testing::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // One capture serves all cases. Without clearing it, the third case would count the three
    // refusals of the second along with its own four.
    log.clear();
    options.repair = c.repair;
    RecordingVisitor visitor;
    RunOutcome outcome;
    // The outcome is an input here as well: repair and image_mode have to be filled in before
    // walkPlan, which reads the host's state from it. Repair is set to the same value in the
    // options.
    outcome.repair = c.repair;
    outcome.image_mode = c.image_mode;
    walkPlan(options, record, visitor, outcome);

    // The repository slots are expected in every case, so image mode refuses package work alone
    // and not the repository steps, units or images.
    EXPECT_THAT(visitor.visits, ElementsAreArray(concat({slotsOf({"repo"}),
                                                         c.package_visits,
                                                         {decision(RebootDecision::kNotAsked)},
                                                         after_reboot})));
    // The visitor never saw these slots, so their kRefused result can only have been set by the
    // walk.
    std::vector<std::string> refused;
    for (const SlotOutcome& slot : outcome.slots) {
      if (slot.result == SlotResult::kRefused) refused.emplace_back(slot.slot->status_key);
    }
    EXPECT_THAT(refused, ::testing::ElementsAreArray(c.refused));
    EXPECT_EQ(log.messages().size(), c.refused.size()) << "one line for each refusal";
    // Of the cases above only the upgrade one gives true: the layer policy lets the update run
    // too, but does not count as upgrading the image.
    EXPECT_EQ(upgradesImage(c.image_mode), c.image_mode.state != State::kNotImage &&
                                               c.image_mode.policy == ImageModePolicy::kUpgrade);
  }
}

TEST(PlanTest, OneRebootRule) {
  // Points into kSlots itself, so the outcome refers to the real table entry. A key must be
  // spelled as in the table, or a default outcome without the wanted slot comes back.
  auto slotWith = [](std::string_view key, SlotResult result) {
    for (const Slot& slot : kSlots) {
      if (slot.status_key == key) return SlotOutcome{.slot = &slot, .result = result};
    }
    return SlotOutcome{};
  };
  struct Case {
    std::string label;
    uint64_t delay;
    bool rebooted;
    bool install_recorded;
    std::vector<SlotOutcome> slots;
    RebootDecision want;
  };
  // The cases also fix which condition wins: no delay beats recorded work, an earlier reboot beats
  // recorded work, and failed package work beats recorded work. So a failed uninstall beside a
  // recorded install gives kHeldBack, not kDue.
  const Case cases[] = {
      {"not asked", 0, false, true, {}, RebootDecision::kNotAsked},
      {"done once", 5, true, true, {}, RebootDecision::kAlreadyRecorded},
      {"package work recorded by an earlier run", 5, false, true, {}, RebootDecision::kDue},
      {"nothing recorded", 5, false, false, {}, RebootDecision::kNotDue},
      {"package work pending in a preview",
       5,
       false,
       false,
       {slotWith("RpmPackagesUpdate", SlotResult::kPending)},
       RebootDecision::kDue},
      {"package work failed holds it back, even beside recorded work",
       5,
       false,
       true,
       {slotWith("RpmPackagesUninstall", SlotResult::kFailed)},
       RebootDecision::kHeldBack},
      {"a failed repair of package work holds it back too",
       5,
       false,
       false,
       {slotWith("RpmPackagesInstall", SlotResult::kRepairFailed)},
       RebootDecision::kHeldBack},
      {"repaired unit work brings no reboot",
       5,
       false,
       false,
       {slotWith("SystemdUnitsEnable", SlotResult::kRepaired)},
       RebootDecision::kNotDue},
      {"a failed repository step is not package work",
       5,
       false,
       true,
       {slotWith("RpmRepositoriesAdd", SlotResult::kFailed)},
       RebootDecision::kDue},
      {"pending unit work does not make a reboot due",
       5,
       false,
       false,
       {slotWith("SystemdUnitsEnable", SlotResult::kPending)},
       RebootDecision::kNotDue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ConfigInit record;
    record.System.Rebooted = c.rebooted;
    record.RpmPackages.Install = c.install_recorded;
    std::vector<SlotOutcome> slots = c.slots;
    EXPECT_EQ(decideReboot(c.delay, record, slots), c.want);
  }
}

// A drift query's answer: the items named in `differ` differ, the others match.
DriftFound driftOf(const std::vector<std::string>& match, const std::vector<std::string>& differ) {
  // Matching items go in first and differing ones after them, in the order given. The tests use
  // this to hand over an order unlike the configuration's.
  DriftFound drift;
  for (const std::string& name : match) drift.items.push_back({name});
  for (const std::string& name : differ) drift.items.push_back({name, false, "differs"});
  return drift;
}

std::vector<std::string> pairTexts(const std::vector<OverridePair>& pairs) {
  std::vector<std::string> texts;
  for (const OverridePair& pair : pairs) texts.push_back(pair.From + ">" + pair.To);
  return texts;
}

// The names overlap on purpose: "b" is installed twice, and "a", "b" and "c" are both install
// names and override targets, while "x", "y" and "z" occur only as override sources.
Config withLists() {
  Config config;
  config.RpmPackages.Install = {"a", "b", "c", "b"};
  config.RpmPackages.Uninstall = {"d"};
  config.RpmPackages.Override = {{"x", "a"}, {"y", "b"}, {"z", "c"}};
  config.SystemdUnits.Enable = {"u.service", "v.service"};
  return config;
}

// A repair redoes the drifted items of the slot's own list, in the configuration's order, each
// as often as the list holds it; an override is chosen by its target.
TEST(RedoDriftedTest, NarrowsEachKindOfListToWhatDrifted) {
  struct Case {
    std::string label;
    std::string_view status_key;
    DriftFound drift;
    std::vector<std::string> names;
    std::vector<std::string> pairs;  // as "from>to"
  };
  // In the first case the drift names "c" before "b", but the list a, b, c, b is what gets
  // filtered, which gives b, c, b.
  const Case cases[] = {
      {"names in the list's order, repeats kept",
       "RpmPackagesInstall",
       driftOf({"a"}, {"c", "b"}),
       {"b", "c", "b"},
       {}},
      {"nothing drifted", "RpmPackagesInstall", driftOf({"a", "b", "c"}, {}), {}, {}},
      {"a drifted name of another list is not this slot's",
       "RpmPackagesUninstall",
       driftOf({}, {"a", "d"}),
       {"d"},
       {}},
      {"pairs in the list's order",
       "RpmPackagesOverride",
       driftOf({"a"}, {"c", "b"}),
       {},
       {"y>b", "z>c"}},
      {"a pair is not chosen by its source",
       "RpmPackagesOverride",
       driftOf({}, {"x", "y"}),
       {},
       {}},
      {"the update has no list", "RpmPackagesUpdate", driftOf({}, {"a"}), {}, {}},
  };
  const Config config = withLists();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Slot* slot = findSlot(c.status_key);
    ASSERT_NE(slot, nullptr);
    const SlotCoverage redo = driftedItems(*slot, config, c.drift);
    // Names and pairs are both checked in each case, so a slot of one kind must leave the other
    // list empty.
    EXPECT_THAT(redo.Names, ElementsAreArray(c.names));
    EXPECT_THAT(pairTexts(redo.Pairs), ElementsAreArray(c.pairs));
  }
}

// The task that a repair runs is handed the narrowed items, and issues for them exactly what a
// first run would: the look-ups and commands of the drifted items alone.
TEST(RedoDriftedTest, RunsTheSlotsTaskOnTheNarrowedItems) {
  // The look-up expected before a dnf command. For an override it asks about the target: the pair
  // y>b looks up "b" and then swaps "y" for it.
  auto look = [](const std::string& name) { return RunCall{"rpm", {"-q", name}, false, true}; };
  struct Case {
    std::string label;
    std::string_view status_key;
    DriftFound drift;
    std::vector<RunCall> calls;
  };
  const Case cases[] = {
      {"names",
       "RpmPackagesInstall",
       driftOf({"a"}, {"c"}),
       {look("c"), {"dnf", {"-y", "-v", "install", "c"}}}},
      {"pairs",
       "RpmPackagesOverride",
       driftOf({"a", "c"}, {"b"}),
       {look("b"), {"dnf", {"-y", "swap", "y", "b"}}}},
      {"names of a task without look-ups",
       "SystemdUnitsEnable",
       driftOf({"u.service"}, {"v.service"}),
       {{"systemctl", {"enable", "v.service"}}}},
  };
  const Config config = withLists();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Slot* slot = findSlot(c.status_key);
    ASSERT_NE(slot, nullptr);
    FakeRunner runner;
    // With each look-up answered as not installed, the install and override tasks have work left
    // and go on to their dnf command.
    runner.onProgram("rpm", testing::notInstalled());
    const TaskContext context{false, runner, PackageTools::kDnf, [](std::string_view) {}};
    const TaskOutcome outcome = redoDrifted(*slot, context, config, c.drift);
    // The whole sequence of calls is compared, so a look-up for an item that matched, such as "a",
    // would fail the case just as a missing command would.
    EXPECT_THAT(runner.calls(), ElementsAreArray(c.calls));
    EXPECT_TRUE(outcome.progressed());
  }
}

}  // namespace
}  // namespace hostprep
