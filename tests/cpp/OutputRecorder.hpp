// A sink that records the solvers' messages, for the tests of where their
// output goes.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Output.hpp"

namespace orvo::test {

struct Message {
    OutputChannel channel;
    OutputLevel level;
    std::string text;

    bool operator==(const Message& other) const {
        return channel == other.channel && level == other.level && text == other.text;
    }
};

inline std::ostream& operator<<(std::ostream& os, const Message& m) {
    return os << "{channel " << static_cast<int>(m.channel) << ", level "
              << static_cast<int>(m.level) << ", \"" << m.text << "\"}";
}

class OutputRecorder {
public:
    // The recorder must outlive every solver the sink is handed to.
    OutputSink sink() {
        return [this](OutputChannel channel, OutputLevel level, const std::string& text) {
            messages.push_back({channel, level, text});
        };
    }

    // The texts of one channel in order: what the default sink writes to
    // that stream.
    std::string stream(OutputChannel channel) const {
        std::string text;
        for (const Message& m : messages)
            if (m.channel == channel) text += m.text;
        return text;
    }

    std::vector<Message> withLevel(OutputLevel level) const { return select(level, true); }
    std::vector<Message> withoutLevel(OutputLevel level) const { return select(level, false); }

    std::vector<Message> messages;

private:
    std::vector<Message> select(OutputLevel level, bool equal) const {
        std::vector<Message> chosen;
        for (const Message& m : messages)
            if ((m.level == level) == equal) chosen.push_back(m);
        return chosen;
    }
};

}  // namespace orvo::test
