#include "Output.hpp"

#include <cstdarg>
#include <cstdio>

namespace orvo {

OutputSink defaultOutput() {
    return [](OutputChannel channel, OutputLevel level, const std::string& text) {
        std::FILE* stream = stdout;
        if (channel == OutputChannel::Err) {
            // What stdout holds goes first (as std::cerr, tied to std::cout,
            // does it), so that the two streams keep their order when they
            // share a terminal or a file.
            std::fflush(stdout);
            stream = stderr;
        }
        std::fwrite(text.data(), 1, text.size(), stream);
        if (level != OutputLevel::Progress) std::fflush(stream);
    };
}

void emitText(const OutputSink& output, OutputChannel channel, OutputLevel level,
              const std::string& text) {
    if (output) output(channel, level, text);
}

void emit(const OutputSink& output, OutputChannel channel, OutputLevel level, const char* format,
          ...) {
    if (!output) return;

    // The solvers' messages are short: one pass into a stack buffer usually
    // suffices, and a longer text is formatted again at its exact length.
    char buffer[256];
    std::va_list args;
    va_start(args, format);
    std::va_list retry;
    va_copy(retry, args);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0) {  // an encoding error: there is no text to hand on
        va_end(retry);
        return;
    }

    const auto size = static_cast<std::size_t>(length);
    std::string text;
    if (size < sizeof buffer) {
        text.assign(buffer, size);
    } else {
        text.resize(size);
        // A C++17 string may be written through data(), including the
        // terminating null that vsnprintf stores at text[size].
        std::vsnprintf(text.data(), size + 1, format, retry);
    }
    va_end(retry);
    output(channel, level, text);
}

}  // namespace orvo
