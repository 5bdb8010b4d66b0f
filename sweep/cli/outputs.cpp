#include "cli/outputs.hpp"

#include "output/output_file.hpp"

std::optional<std::string> check_outputs(const options& o, const plan& p)
{
    struct named {
        const char* option;
        std::string path;
    };
    std::vector<named> outputs;
    if (!o.json_path.empty())
        outputs.push_back({"--json", o.json_path});
    if (!o.csv_path.empty())
        outputs.push_back({"--csv", o.csv_path});
    if (p.format && *p.format != plot_format::text)
        outputs.push_back({"--plot", o.plot_target});
    if (!o.html_path.empty())
        outputs.push_back({"--html", o.html_path});
    if (!o.markdown_path.empty())
        outputs.push_back({"--markdown", o.markdown_path});
    if (!p.explain_plot.empty())
        outputs.push_back({"--plot (its --explain picture)", p.explain_plot});
    std::vector<std::optional<output_identity>> ids;
    for (const named& n : outputs) {
        if (const auto problem = output_problem(n.path))
            return std::string(n.option) + " " + n.path + ": cannot write: " + *problem;
        ids.push_back(identify_output(n.path));
    }
    for (size_t a = 0; a < outputs.size(); ++a)
        for (size_t b = a + 1; b < outputs.size(); ++b)
            if (ids[a] && ids[b] && *ids[a] == *ids[b])
                return std::string(outputs[a].option) + " " + outputs[a].path + " and " + outputs[b].option + " " +
                       outputs[b].path + " are the same file: give each output a file of its own";
    return std::nullopt;
}
