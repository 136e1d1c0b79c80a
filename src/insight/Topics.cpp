#include "insight/Topics.h"

namespace velko {

std::string rawValue(EntityType type) {
    switch (type) {
    case EntityType::person: return "person";
    case EntityType::organization: return "organization";
    case EntityType::product: return "product";
    case EntityType::place: return "place";
    case EntityType::date: return "date";
    case EntityType::technicalTerm: return "technical_term";
    case EntityType::businessTerm: return "business_term";
    case EntityType::other: return "other";
    }
    return "other";
}

}  // namespace velko
