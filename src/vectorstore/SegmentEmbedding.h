#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace velko {

// The embedding sent with every stored segment, computed locally so that no model is needed:
// counts of the lower-cased words and of adjacent word pairs, hashed into a fixed number of
// buckets and scaled to unit length. Texts that share words lie close together (squared L2
// distance, the server's default space). The hash is fixed, so vectors stored by one run
// compare with those of the next.
struct SegmentEmbedding {
    static constexpr std::size_t dimension = 256;

    // A vector of `dimension` values; all zeros for a text without words.
    static std::vector<float> of(std::string_view text);
};

}  // namespace velko
