// A first figure while the sweep is still running: once the first pass has measured a quarter of
// the sizes in its spread order (every fourth size, from the smallest to the largest), the result
// of those; in size order, once it has measured every size within the last cache level, the
// result of those; once it has given every size its first placement (a third of the fixed passes
// with the default three placements), the result so far. All on standard error, where the final
// table on standard output is not disturbed.
#ifndef GRIDTALLY_SWEEP_CLI_EARLY_FIGURE_HPP
#define GRIDTALLY_SWEEP_CLI_EARLY_FIGURE_HPP

#include <string>
#include <vector>

#include "machine/caches.hpp"
#include "measure/measure.hpp"

// "so far (pass 1 of 5, 9 s): result: col_sums takes ...": the headline of the sizes measured so
// far; "" when no penalty is measured yet. With up_to, the line says that only the sizes up to
// that many bytes are in it: "so far (pass 1 of 3, the sizes up to 32 MiB, 9 s): ..."; with of,
// that they are so many of that many: "so far (pass 1 of 3, 14 of 55 sizes, 6 s): ...".
std::string early_figure_line(const std::vector<size_samples>& so_far, const std::vector<cache_level>& caches,
                              int pass, int passes, double seconds, uint64_t up_to = 0, size_t of = 0);

// The runner's observer that passes everything on to the progress, and in the first pass writes
// the first figures to fd: on a terminal over the progress line, which is drawn again under it at
// its next change, each figure in lines that fit the terminal's width. order: the sizes in the order each pass visits them, the schedule's (empty:
// smallest first).
class early_figure final : public measure_observer {
public:
    early_figure(measure_observer& progress, const std::vector<cache_level>& caches, const std::vector<grid>& grids,
                 int passes, bool terminal, bool quiet, int fd, double (*seconds)(),
                 const std::vector<size_t>& order = {});
    void placement_starts(size_t size, int pass, int attempt, bool again, int rounds) override;
    void placement_set_up(grid g) override;
    void round_starts(grid g, int round) override;
    void stretch_starts(grid g, size_t walk, int round) override;
    void placement_done(size_t size, size_t sizes, int pass, bool again, const size_samples& s) override;

private:
    measure_observer& progress_;
    void say(const std::string& line) const;
    std::vector<cache_level> caches_;
    std::vector<grid> grids_;
    std::vector<size_samples> so_far_;
    int passes_;
    bool terminal_;
    bool quiet_;
    int fd_;
    double (*seconds_)();
    bool said_ = false;
    bool said_within_ = false; // the sizes within the last cache level, or the first quarter
    std::vector<bool> visited_;    // the sizes measured so far, smallest first
    std::vector<size_t> position_; // each size's place in the order each pass visits them
    bool spread_ = false;          // that order is not smallest first
};

#endif
