/*
 * Maps each contextual action type to its case name and display priority through one table indexed
 * by the enum's value, so both lookups read the same row.
 */
#include "insight/Coaching.h"

#include <array>

namespace velko {
namespace {

using Type = ContextualAction::ActionType;

struct TypeRow {
    const char* name;
    int priority;
};

// clang-format off
constexpr std::array<TypeRow, 23> kTypes{{
    {"question", 8},         {"suggestion", 6},       {"followUp", 4},
    {"definition", 10},      {"insight", 9},          {"rapport", 7},
    {"demonstration", 8},    {"clarification", 8},    {"benefit", 7},
    {"pricing", 6},          {"objectionHandling", 9}, {"nextSteps", 8},
    {"elaboration", 5},      {"momentum", 8},         {"reassurance", 7},
    {"deepDive", 6},         {"valueProposition", 8}, {"stakeholderMapping", 6},
    {"needBuilding", 7},     {"urgencyBuilding", 6},  {"socialProof", 7},
    {"connection", 5},       {"exploration", 4},
}};
// clang-format on

const TypeRow& rowOf(Type type) {
    // The enum's value is the row index, so the rows must stay in the enum's declaration order.
    // For example, objectionHandling (value 10) reads {"objectionHandling", 9}. at() throws
    // std::out_of_range for a value outside 0 … 22.
    return kTypes.at(static_cast<std::size_t>(type));
}

}  // namespace

std::string actionTypeName(Type type) {
    return rowOf(type).name;
}

int displayPriority(Type type) {
    return rowOf(type).priority;
}

}  // namespace velko
