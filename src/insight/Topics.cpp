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

std::string entityIcon(EntityType type) {
    switch (type) {
        case EntityType::person: return "👤";
        case EntityType::organization: return "🏢";
        case EntityType::product: return "📦";
        case EntityType::place: return "📍";
        case EntityType::date: return "📅";
        case EntityType::technicalTerm: return "⚙️";
        case EntityType::businessTerm: return "💼";
        case EntityType::other: return "🏷️";
    }
    return "🏷️";
}

std::string displayName(EntityType type) {
    switch (type) {
        case EntityType::person: return "Person";
        case EntityType::organization: return "Organization";
        case EntityType::product: return "Product";
        case EntityType::place: return "Place";
        case EntityType::date: return "Date";
        case EntityType::technicalTerm: return "Technical Term";
        case EntityType::businessTerm: return "Business Term";
        case EntityType::other: return "Other";
    }
    return "Other";
}

}  // namespace velko
