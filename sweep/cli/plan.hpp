// What the options ask for, worked out before anything is measured or any file is touched.
#ifndef GRIDTALLY_SWEEP_MAKE_PLAN_HPP
#define GRIDTALLY_SWEEP_MAKE_PLAN_HPP

#include <optional>
#include <string>
#include <vector>

#include "base/diagnostics.hpp"
#include "base/options.hpp"
#include "base/sizes.hpp"
#include "cli/parse.hpp"
#include "measure/schedule.hpp"
#include "output/plot.hpp"

struct plan {
    uint64_t lo_bytes = 0;
    uint64_t hi_bytes = 0;
    std::vector<grid> grids;
    sweep_schedule schedule; // the measurement's passes and rounds, which the progress is handed too
    std::optional<plot_format> format;
    std::string explain_plot; // the --explain picture's file beside the --plot file; "" if none
};

// The plan, or the one line that refuses the options.
result<plan> make_plan(const options& o);

#endif
