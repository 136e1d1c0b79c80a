#pragma once

#include <stdexcept>
#include <string>

#include "platform/net/Http.h"

namespace velko {

// The vector-store client's failures; what() is the user-readable description.
class ChromaDBError : public std::runtime_error {
public:
    enum class Kind {
        connectionError,
        collectionCreationFailed,
        storageError,
        queryError,
        deletionError,
        embeddingError,
    };

    // "ChromaDB connection failed: " followed by the underlying error's description.
    static ChromaDBError connectionError(const std::string& underlying);
    static ChromaDBError collectionCreationFailed();
    static ChromaDBError storageError();
    static ChromaDBError queryError();
    static ChromaDBError deletionError();

    Kind kind() const { return kind_; }

private:
    ChromaDBError(Kind kind, const std::string& description);
    Kind kind_;
};

// A request that produced no HTTP answer at all (refused, timed out, cancelled, bad address).
class HttpTransportError : public std::runtime_error {
public:
    explicit HttpTransportError(HttpFailure failure);
    HttpFailureKind kind() const { return kind_; }

private:
    HttpFailureKind kind_;
};

}  // namespace velko
