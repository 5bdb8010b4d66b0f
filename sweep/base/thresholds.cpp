#include "base/thresholds.hpp"

#include <cmath>

std::string percent_text(double fraction)
{
    return std::to_string(std::lround(fraction * 100)) + " %";
}

std::string noisy_rule_text()
{
    return "cv above " + percent_text(noisy_cv_above) + " or a penalty interval beyond +-" +
           percent_text(noisy_interval_beyond);
}
