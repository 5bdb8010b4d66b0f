/*
 * Decides which outputs a run has, refuses targets that would clash, and writes them at the end.
 * asked_outputs turns the options and the plan into a list, prepare_outputs settles which entry
 * owns standard output and runs check_outputs on the rest, and write_outputs draws and writes the
 * entries in list order. The preparation comes before the measurement, so a bad target is refused
 * before time is spent on it. The order of the list matters: a chart stands before its explain
 * picture, whose drawing depends on the chart's success.
 */
#include "cli/outputs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "output/draw.hpp"
#include "output/output_file.hpp"
#include "output/writers.hpp"

namespace {

// A writer that shows no picture, in the shape of the table's writers.
template <class Source, std::string (*write)(const Source&)>
std::string without_pictures(const Source& s, const std::vector<std::string>&)
{
    return write(s);
}

// The comparison page has room for one picture, the first; without one it gets an empty string and
// is still written.
std::string compare_html_text(const compare_table& t, const std::vector<std::string>& pictures)
{
    return write_compare_html(t, pictures.empty() ? "" : pictures.front());
}

// The name of an output in a refusal: "--csv x.csv", "--plot (its --explain picture) x-explain.png".
std::string refusal_name(const output& out)
{
    return out.option + out.aside + " " + out.path;
}

// The name of an output whose picture could not be drawn: "--plot x-explain.png (its --explain picture)".
std::string drawing_name(const output& out)
{
    return out.option + " " + out.path + out.aside;
}

// The name of an output that could not be written.
std::string written_name(const output& out)
{
    return out.to_standard_output() ? "standard output" : out.option + " " + out.path;
}

// Writes each output in order: its pictures drawn by script (when anything was measured to
// draw), its text by text.
exit_status write_each(const std::vector<output>& outputs, bool can_draw,
                       const std::function<std::string(picture, plot_format)>& script,
                       const std::function<std::string(const output&, const std::vector<std::string>&)>& text)
{
    painter gnuplot;
    exit_status status = exit_status::ok;
    bool chart_failed = false; // a picture output's chart: its --explain picture is not tried
    for (const output& out : outputs) {
        std::vector<std::string> pictures;
        // With nothing to draw, a page goes on without pictures and a picture output is skipped
        // below. Only the chart's entry says so, which keeps its explain picture from repeating
        // the note.
        if (!out.pictures.empty() && !can_draw) {
            if (out.is_picture() && out.pictures.front() == picture::chart)
                note("--plot " + out.path + ": nothing was measured to draw; the file is left as it was");
        } else {
            for (const picture kind : out.pictures) {
                // The two pictures of --plot are separate outputs, so the chart's failure is
                // carried between them in chart_failed. A page holds both in its own list, where
                // an empty pictures means that its chart is missing.
                if (kind == picture::explain_chart && (out.is_picture() ? chart_failed : pictures.empty()))
                    break;
                std::optional<std::string> drawn = gnuplot.draw(script(kind, out.format), drawing_name(out), out.option);
                if (!drawn) {
                    chart_failed = chart_failed || (out.is_picture() && kind == picture::chart);
                    // The pictures drawn so far are kept, so a page is written with what it has.
                    // The failure reaches the exit status through gnuplot.status() at the end.
                    break;
                }
                pictures.push_back(std::move(*drawn));
            }
        }
        if (out.is_picture() && pictures.empty())
            continue;
        const std::string bytes = out.is_picture() ? pictures.front() : text(out, pictures);
        const problem why = out.to_standard_output() ? write_stream(stdout, bytes) : write_output(out.path, bytes);
        // A failed write is reported and counted, and the loop goes on, so one lost output does
        // not cost the others.
        if (why)
            status = worse(status, report_lost(written_name(out), *why));
    }
    // Buffered bytes may reach the disk or pipe only here, so a late failure shows up in the
    // close. The close stands first in the condition and runs whatever the status; the second test
    // avoids another report once an output is already lost. Nothing can be printed to stdout after
    // this.
    if (std::fclose(stdout) != 0 && status != exit_status::lost_output)
        status = worse(status, report_lost("standard output", std::strerror(errno)));
    return worse(status, gnuplot.status());
}

// Whether path is a device that takes every write and keeps nothing (/dev/null, /dev/zero): any
// number of outputs may go there, and it is no one file that two of them would share.
bool discards(const std::string& path)
{
    struct stat st;
    // stat follows links, so a link to /dev/null counts too. A path that does not exist, or a
    // terminal, gives false.
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 &&
           (minor(st.st_rdev) == 3 || minor(st.st_rdev) == 5);
}

} // namespace

std::vector<output> asked_outputs(const options& o, const plan& p)
{
    std::vector<output> outs;
    // The empty option is what marks the table: prepare_outputs finds it by that.
    outs.push_back({"", "", "-", without_pictures<report, write_table>, without_pictures<compare_table, write_compare_table>, {}, plot_format::svg});
    // There is no comparison writer for JSON, and the nullptr makes the comparison's write_outputs
    // drop this entry.
    if (!o.json_path.empty())
        outs.push_back({"--json", "", o.json_path, without_pictures<report, write_json>, nullptr, {}, plot_format::svg});
    if (!o.csv_path.empty())
        outs.push_back({"--csv", "", o.csv_path, without_pictures<report, write_csv>,
                        without_pictures<compare_table, write_compare_csv>, {}, plot_format::svg});
    // Both writers are null because a picture output's bytes are the drawn picture itself. A text
    // chart takes "-" as its path and so joins the table on standard output.
    if (p.format)
        outs.push_back({"--plot", "", *p.format == plot_format::text ? "-" : o.plot_target, nullptr, nullptr,
                        {picture::chart}, *p.format});
    if (!o.html_path.empty()) {
        std::vector<picture> pictures = {picture::chart};
        if (o.explain)
            pictures.push_back(picture::explain_chart);
        outs.push_back({"--html", "", o.html_path, write_html, compare_html_text, pictures, plot_format::svg});
    }
    if (!o.markdown_path.empty())
        outs.push_back({"--markdown", "", o.markdown_path, without_pictures<report, write_markdown>,
                        without_pictures<compare_table, write_compare_markdown>, {}, plot_format::svg});
    // Added after the chart's entry, so that write_each already knows whether the chart failed.
    if (p.format && o.explain)
        outs.push_back({"--plot", " (its --explain picture)", *p.format == plot_format::text ? "-" : p.explain_plot,
                        nullptr, nullptr, {picture::explain_chart}, *p.format});
    return outs;
}

// Returns the first clash found as a sentence for the user, or nullopt. files and ids run in
// parallel, and an id may be empty, so each comparison first makes sure that there is one.
problem check_outputs(const std::vector<output>& outputs, const std::vector<std::string>& inputs)
{
    std::vector<const output*> files;
    std::vector<std::optional<output_identity>> ids;
    for (const output& out : outputs) {
        if (out.to_standard_output()) {
            const int flags = fcntl(STDOUT_FILENO, F_GETFL);
            // A failing fcntl is passed over here; only a descriptor known to be read-only is
            // refused.
            if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY)
                return std::string("standard output is open for reading only, so the table cannot be written there");
            continue;
        }
        if (const problem why = output_problem(out.path))
            return refusal_name(out) + ": cannot write: " + *why;
        files.push_back(&out);
        ids.push_back(identify_output(out.path));
    }
    for (size_t a = 0; a < files.size(); ++a)
        for (size_t b = a + 1; b < files.size(); ++b)
            if (ids[a] && ids[b] && *ids[a] == *ids[b] && !discards(files[a]->path))
                return refusal_name(*files[a]) + " and " + refusal_name(*files[b]) +
                       " are the same file: give each output a file of its own";
    // A file that standard output or standard error is writing to would be unlinked by the
    // rename, taking the table or the messages with it.
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat st;
        // Terminals and pipes are skipped, since only a regular file can be replaced by the
        // rename.
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const output_identity stream{st.st_dev, st.st_ino, ""};
        for (size_t a = 0; a < files.size(); ++a)
            if (ids[a] && *ids[a] == stream)
                return refusal_name(*files[a]) + " is also where standard " +
                       (fd == STDOUT_FILENO ? "output" : "error") + " goes: give the output a file of its own";
    }
    // An output that is also an input would replace a saved run with its own comparison.
    for (size_t a = 0; a < files.size(); ++a)
        for (const std::string& in : inputs)
            if (ids[a] && identify_output(in) == ids[a])
                return refusal_name(*files[a]) + " is also the --compare file " + in +
                       ": give the output a file of its own";
    return std::nullopt;
}

// Finds the one output, if any, that takes standard output over from the table. It may change the
// list, by setting on_standard_output and erasing the table, so it has to run before
// write_outputs.
problem prepare_outputs(std::vector<output>& outputs, const std::vector<std::string>& inputs)
{
    struct stat st;
    const bool known = fstat(STDOUT_FILENO, &st) == 0;
    // The zeros are placeholders for a failed fstat; known keeps them from being compared.
    const output_identity standard_output{known ? st.st_dev : 0, known ? st.st_ino : 0, ""};
    const output* taker = nullptr;
    for (output& out : outputs) {
        if (out.option.empty() || (out.option == "--plot" && out.path == "-")) // the table, the text chart
            continue;
        // Besides "-", a path naming the very file that standard output is redirected to counts:
        // with "--csv x.csv > x.csv" the two identities match. A discarding device is exempt, as
        // it can take the table and other outputs at once.
        out.on_standard_output = out.path == "-" || (known && !discards(out.path) &&
                                                     identify_output(out.path) == std::optional(standard_output));
        if (!out.on_standard_output)
            continue;
        if (taker != nullptr)
            return refusal_name(*taker) + " and " + refusal_name(out) +
                   " both go to standard output: give one of them a file";
        taker = &out;
    }
    const auto table = std::find_if(outputs.begin(), outputs.end(), [](const output& o) { return o.option.empty(); });
    if (taker != nullptr) {
        // The name is copied now because erasing the table shifts the later elements, after which
        // taker no longer points at its output.
        const std::string name = refusal_name(*taker);
        if (std::any_of(outputs.begin(), outputs.end(), [](const output& o) { return o.option == "--plot" && o.path == "-"; }))
            return name + " and --plot - both go to standard output: give one of them a file";
        if (table != outputs.end())
            outputs.erase(table);
        if (const problem why = check_outputs(outputs, inputs))
            return why;
        // Said only after the checks have passed, so a refused run does not also announce a
        // missing table.
        note(name + ": standard output holds this output alone, so the table is left out");
        return std::nullopt;
    }
    return check_outputs(outputs, inputs);
}

exit_status write_outputs(const std::vector<output>& outputs, const report& rep)
{
    return write_each(
        outputs, drawable(rep),
        [&](picture kind, plot_format format) {
            return kind == picture::chart ? chart_script(format, rep) : explain_chart_script(format, rep);
        },
        [&](const output& out, const std::vector<std::string>& pictures) { return out.write(rep, pictures); });
}

exit_status write_outputs(const std::vector<output>& outputs, const compare_table& t)
{
    std::vector<output> taken; // --compare refuses the options of the others before this
    // Picture outputs stay although their write_compare is null, because write_each takes their
    // bytes from the drawing. Other entries without a comparison writer must go, or the call below
    // would reach an empty function.
    for (const output& out : outputs)
        if (out.is_picture() || out.write_compare != nullptr)
            taken.push_back(out);
    // The picture kind is ignored, as a comparison has a single plot.
    return write_each(
        taken, true, [&](picture, plot_format format) { return compare_plot_script(format, t); },
        [&](const output& out, const std::vector<std::string>& pictures) { return out.write_compare(t, pictures); });
}
