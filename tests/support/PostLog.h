#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/NotificationCenter.h"

namespace velko::test {

// The posts of the channels it records, in the order posted, each as its name followed by what
// `describe` says of its payload. Recorded on the posting thread.
class PostLog {
public:
    template <class P>
    using Describe = std::function<std::string(const P&)>;

    explicit PostLog(NotificationCenter& center) : center_(center) {}

    template <class P>
    void record(const Channel<P>& channel, std::type_identity_t<Describe<P>> describe = {}) {
        tokens_.push_back(center_.observeDirect(
            channel, [this, name = std::string(channel.name), describe](const auto&... payload) {
                std::string entry = name;
                if constexpr (sizeof...(payload) > 0) {
                    if (describe) entry += describe(payload...);
                }
                posted.push_back(std::move(entry));
            }));
    }

    std::vector<std::string> posted;

private:
    NotificationCenter& center_;
    std::vector<ObserverToken> tokens_;
};

}  // namespace velko::test
