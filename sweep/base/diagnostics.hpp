// How the sweep says what went wrong: its exit statuses and which of them wins, the one prefix of
// its messages on standard error, and the one shape of "failed, and why" that its functions
// return: a problem (nothing when all went well) or a result (a value, or the problem instead).
#ifndef GRIDTALLY_SWEEP_BASE_DIAGNOSTICS_HPP
#define GRIDTALLY_SWEEP_BASE_DIAGNOSTICS_HPP

#include <optional>
#include <string>
#include <utility>
#include <variant>

// What the process exits with.
enum class exit_status : int {
    ok = 0,
    wrong = 1,        // a sum differs from its closed form, or a matrix cannot be had
    refused = 2,      // a bad option, or an output that cannot be written
    no_plot = 3,      // gnuplot missing or failing; everything else written
    lost_output = 4,  // an output could not be written completely
    interrupted = 130, // stopped by Ctrl-C, with what was measured written
    hung_up = 129,     // the same for SIGHUP
    terminated = 143   // the same for SIGTERM
};

// The status that stands when both apply: wrong, then refused, then a lost output, then
// interrupted (by any of the three signals), then no plot, then ok.
exit_status worse(exit_status a, exit_status b);

// The status as the process returns it.
constexpr int exit_code(exit_status s) { return static_cast<int>(s); }

// Every message on standard error starts with this.
inline constexpr const char* message_prefix = "gridtally-sweep: ";

// Prints "gridtally-sweep: text" on standard error: a note, which --quiet silences where it is called.
void note(const std::string& text);

// The same, on a terminal broken at spaces into lines that fit its width, each line after the
// first indented by two spaces, so that none wraps mid-word; elsewhere byte for byte as note.
void fitted_note(const std::string& text);

// Prints the refusal of the options or outputs; the status that goes with it.
exit_status refuse(const std::string& why);

// Prints that output (an option and its file, or "standard output") was not written completely,
// and why; the status that goes with it.
exit_status report_lost(const std::string& output, const std::string& why);

// Whether a message could not be written to standard error (a closed pipe, a full disk): lost
// output too, said by the exit status since it cannot be said there.
bool standard_error_lost();

// Standard error was closed when the process started (2>&-): it is one that cannot be written,
// so every message from now on is lost, as on a full disk, and none is written.
void standard_error_closed_at_start();

// Why something failed; nothing when it did not.
using problem = std::optional<std::string>;

// Why a result could not be had, to return where the result would be: return failed{"..."}.
struct failed {
    std::string why;
};

// A value, or why it could not be had.
template <class T>
class result {
public:
    result(T value) : held_(std::move(value)) {}
    result(failed f) : held_(std::move(f)) {}

    bool ok() const { return held_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& operator*() const { return std::get<0>(held_); }
    T& operator*() { return std::get<0>(held_); }
    const T* operator->() const { return &std::get<0>(held_); }
    T* operator->() { return &std::get<0>(held_); }
    // Why it failed; "" when it did not.
    const std::string& why() const
    {
        static const std::string none;
        return ok() ? none : std::get<1>(held_).why;
    }
    // The problem, for passing on: nothing when it did not fail.
    problem trouble() const { return ok() ? problem{} : problem{why()}; }

private:
    std::variant<T, failed> held_;
};

#endif
