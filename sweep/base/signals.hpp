// Ctrl-C, for the sweep and for --compare alike; SIGTERM (what timeout and kill send) and SIGHUP
// (a closed terminal) are taken as a Ctrl-C is, each with its own exit status (128 + signal). The sweep's first Ctrl-C asks it to stop after
// the stretch under way and write what it measured; a second one, or the first during --compare
// (which measures nothing), ends the process at once with status 130 (saying so), and removes the
// temporary file of an output being written so that nothing half-written is left behind.
#ifndef GRIDTALLY_SWEEP_BASE_SIGNALS_HPP
#define GRIDTALLY_SWEEP_BASE_SIGNALS_HPP

#include <csignal>
#include <cstddef>
#include <string>

#include "base/diagnostics.hpp"

// Installs the handler of SIGINT, SIGTERM and SIGHUP, except for one that is ignored (nohup, "&"
// in a script): that one stays ignored. With a flag, the first of them sets it (the measurement
// reads it) and says so on standard error; without one, each ends the process at once.
void install_interrupt(volatile std::sig_atomic_t* flag);

// Whether a Ctrl-C (or SIGTERM, SIGHUP) asked the sweep to stop.
bool interrupt_requested();

// The status for the signal that asked it to stop: interrupted (130), terminated (143) or
// hung_up (129).
exit_status interrupt_status();

// The temporary file an output is being written to, removed if the process is ended at once.
// A path this long or longer cannot be held.
inline constexpr size_t pending_path_limit = 4096;
// Holds path as the pending file; false (and nothing held) if it is too long.
bool hold_pending_output(const std::string& path);
// The pending file is renamed into place or removed: nothing to clean up.
void release_pending_output();
// Removes the pending file, if any: safe to call from a signal handler.
void remove_pending_output();

#endif
