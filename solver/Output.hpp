// Where the solvers' messages go.
//
// Every line the solvers print passes through an OutputSink: one call per
// message, with the exact text (newlines included), the stream it belongs on
// and its kind.  The default sink writes the text to stdout or stderr; a
// front end can hand in its own sink to route the messages elsewhere (a
// logging system, a language runtime's own streams) or to drop them.
//
// Each solver holds its own sink (LBFGSB::output, AugmentedLagrangian::output),
// so solvers on different threads may write to different places.  A sink is
// called on the thread that runs the solve.  An exception thrown by a sink
// leaves the solve at that point and propagates to the caller of solve().
#pragma once

#include <functional>
#include <sstream>
#include <string>

namespace orvo {

// The standard stream a message is written to by the default sink.
enum class OutputChannel : int { Out = 0, Err = 1 };

// What a message reports:
//   Progress  printed only with `verbose` on: the iteration table, the stop
//             reason, the augmented Lagrangian's outer-iteration lines;
//   Info      always printed, routine events (already optimal, a memory
//             refresh, a skipped correction pair, a step cut at its bound);
//   Warning   always printed, a failure or a non-finite value;
//   Error     inputs the step search rejects.
enum class OutputLevel : int { Progress = 0, Info = 1, Warning = 2, Error = 3 };

// (channel, level, text).  An empty std::function is a valid sink that
// writes nothing.
using OutputSink =
    std::function<void(OutputChannel channel, OutputLevel level, const std::string& text)>;

// Writes the text unchanged to stdout (Out) or stderr (Err).  The stream is
// flushed after every message except Progress ones, so that a message that
// reports an event is visible at once while the rows of an iteration table
// stay buffered; stdout is also flushed before each Err message, so that the
// two streams stay in order where they meet.
OutputSink defaultOutput();

// Hands `text` to `output`, or does nothing if `output` is empty.
void emitText(const OutputSink& output, OutputChannel channel, OutputLevel level,
              const std::string& text);

// printf-style formatting into one message (of any length), then emitText.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((format(printf, 4, 5)))
#endif
void emit(const OutputSink& output, OutputChannel channel, OutputLevel level, const char* format,
          ...);

// The parts written one after another to a default std::ostringstream: the
// text of a message whose values print in their ostream form (Eigen matrices
// in Eigen's default stream format).
template <class... Parts>
std::string streamed(const Parts&... parts) {
    std::ostringstream text;
    (text << ... << parts);
    return text.str();
}

}  // namespace orvo
