#include "tasks/actions.h"

namespace hostprep {
namespace {

// Every slot the driver sees is a registry row, and every row has its actions; a slot that is
// none does nothing and is compared with nothing.
constexpr SlotActions kNoActions = {"", WholeTask{[](const TaskContext&) { return TaskOutcome{}; }},
                                    kNotCompared};

const SlotActions& actionsOf(const Slot& slot) {
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    if (kSlots[i].status_key == slot.status_key) return kSlotActions[i];
  }
  return kNoActions;
}

}  // namespace

TaskOutcome runTask(const Slot& slot, const TaskContext& context, const SlotItems& items) {
  const SlotTask& task = actionsOf(slot).task;
  if (const auto* names = std::get_if<NamesTask>(&task)) return (*names)(context, items.names);
  if (const auto* pairs = std::get_if<PairsTask>(&task)) return (*pairs)(context, items.pairs);
  return std::get<WholeTask>(task)(context);
}

bool comparedWithHost(const Slot& slot) {
  return !std::holds_alternative<std::monostate>(actionsOf(slot).drift);
}

DriftFound askDrift(const Slot& slot, const HostView& host, const SlotItems& items) {
  const DriftQuery& drift = actionsOf(slot).drift;
  if (const auto* names = std::get_if<NamesDrift>(&drift)) return (*names)(host, items.names);
  if (const auto* pairs = std::get_if<PairsDrift>(&drift)) return (*pairs)(host, items.pairs);
  return {};
}

}  // namespace hostprep
