/*
 * Prints a warning with its prefix, then keeps the bare message.
 */
#include "base/run_notes.hpp"

#include "base/diagnostics.hpp"

void run_notes::warn(const std::string& message)
{
    fitted_note("warning: " + message);
    warnings.push_back(message);
}
