/*
 * Builds the local embedding by hashing every lower-cased word and every adjacent word pair into
 * one of dimension buckets, counting the hits, then scaling the vector to unit length.
 */
#include "vectorstore/SegmentEmbedding.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "platform/text/Text.h"

namespace velko {
namespace {

// FNV-1a: stable across runs and builds, unlike std::hash.
std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

void count(std::vector<float>& vector, std::string_view feature) {
    // Distinct features may land in the same bucket, and their counts simply add up.
    vector[fnv1a(feature) % SegmentEmbedding::dimension] += 1.0f;
}

void normalise(std::vector<float>& vector) {
    double sum = 0;
    for (const float value : vector) sum += double(value) * value;
    // A text without words leaves every bucket at zero, and the vector is returned unscaled
    // instead of being divided by zero. For example, "a b" fills three buckets with 1 each, each
    // scaled to 1/√3 if none collide.
    if (sum == 0) return;
    const auto scale = static_cast<float>(1.0 / std::sqrt(sum));
    for (float& value : vector) value *= scale;
}

}  // namespace

std::vector<float> SegmentEmbedding::of(std::string_view text) {
    const auto words = Text::words(
        Text::lowercased(text), CharacterSet::whitespacesAndNewlines | CharacterSet::punctuation);
    std::vector<float> vector(dimension, 0.0f);
    for (std::size_t i = 0; i < words.size(); ++i) {
        count(vector, words[i]);
        // The separator keeps the pair ("ab", "c") apart from ("a", "bc").
        if (i > 0) count(vector, words[i - 1] + '\x1f' + words[i]);
    }
    normalise(vector);
    return vector;
}

}  // namespace velko
