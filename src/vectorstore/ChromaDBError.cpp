/*
 * Each named factory pairs a Kind with a fixed user-readable message, so callers never build the
 * text themselves. Only connectionError adds detail, from the underlying error. HttpTransportError
 * takes its message and kind from the HttpFailure it is given.
 */
#include "vectorstore/ChromaDBError.h"

#include <utility>

namespace velko {

ChromaDBError::ChromaDBError(Kind kind, const std::string& description)
    : std::runtime_error(description), kind_(kind) {}

// Example: underlying "timed out" gives what() "ChromaDB connection failed: timed out".
ChromaDBError ChromaDBError::connectionError(const std::string& underlying) {
    return {Kind::connectionError, "ChromaDB connection failed: " + underlying};
}

ChromaDBError ChromaDBError::collectionCreationFailed() {
    return {Kind::collectionCreationFailed, "Failed to create ChromaDB collection"};
}

ChromaDBError ChromaDBError::storageError() {
    return {Kind::storageError, "Failed to store data in ChromaDB"};
}

ChromaDBError ChromaDBError::queryError() {
    return {Kind::queryError, "Failed to query ChromaDB"};
}

ChromaDBError ChromaDBError::deletionError() {
    return {Kind::deletionError, "Failed to delete data from ChromaDB"};
}

HttpTransportError::HttpTransportError(HttpFailure failure)
    : std::runtime_error(failure.message), kind_(failure.kind) {}

}  // namespace velko
