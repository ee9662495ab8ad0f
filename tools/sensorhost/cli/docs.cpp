// SPDX-License-Identifier: Apache-2.0
// roff for man(1) and shell functions for completion, walked from the CLI11 definition: every
// subcommand with its positionals and options, and the examples of its help page.
#include "cli/docs.h"

#include <fmt/format.h>

#include <map>
#include <set>
#include <vector>

#include "cli/help.h"
#include "commands/command.h"
#include "host/plugin/session.h"

namespace sensorhost {

namespace {

// What makes a subcommand exit 1: the man page's EXIT STATUS lists each.
constexpr struct {
    // Printed as a bold term under exit status 1. It may be a subcommand, a subcommand with the
    // option that makes it a finding, or an option alone such as --strict.
    const char* command;
    const char* why;
} kFindingExits[] = {
        {"replay --expect", "the trace differs from the golden one"},
        {"compare", "the two builds answer differently"},
        {"check", "a library fails a rule"},
        {"simulate",
         "the run differs from --expect's golden trace, or does not settle within "
         "--expect-settle frames"},
        {"footer decode",
         "a dump has an anomaly (unreadable, truncated, a thumbnail that "
         "differs, a missing partner, ...)"},
        {"bus check", "a burst is inconsistent (with --expect-consistent also one mistimed)"},
        {"bus diff", "the two bus traces differ"},
        {"--strict", "any answer carries a warning"},
};

// The environment sensorhost and its runners read.
constexpr struct {
    const char* name;
    // Written to the page without roff(), unlike `what`, so a name must hold nothing that needs
    // escaping, such as a backslash or a hyphen.
    const char* what;
} kEnvironment[] = {
        {"SENSORHOST_QEMU", "how a 32-bit ARM library's runner is run, when --qemu is not given"},
        {"QUORLEN_PROPERTY_FILE",
         "a KEY=VALUE file the plug-ins' property stand-in seeds itself from (a regular file; "
         "--prop settings come on top)"},
        {"QUORLEN_DEVICE_ROOT",
         "the directory that stands for the device's root (dump files go below it) when "
         "--device-root is not given"},
        {"TMPDIR", "where a runner's log file is kept when it stops (default /tmp)"},
};

// Text as roff reads it: backslashes escaped, hyphens as minus signs (options stay copyable), no
// line that starts with a control character.
std::string roff(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else if (c == '\n') {
            // A description of several lines becomes one text line. Otherwise a later line that
            // began with a dot would be read by roff as a request and vanish from the page.
            out += ' ';
        } else {
            out += c;
        }
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) {
        // The zero-width \& keeps the first character from being a control character: ".so files"
        // becomes "\&.so files". Checking the first character is enough, because the loop has
        // turned each newline into a space.
        out = "\\&" + out;
    }
    return out;
}

// Joins short names, then long ones, into text such as "-o, --out". CLI11 keeps the names without
// their dashes, so they are put back here. The result is empty for a positional that has no option
// names.
std::string optionNames(const CLI::Option* option) {
    std::string names;
    for (const std::string& s : option->get_snames()) {
        names += (names.empty() ? "-" : ", -") + s;
    }
    for (const std::string& l : option->get_lnames()) {
        names += (names.empty() ? "--" : ", --") + l;
    }
    return names;
}

// The value an option takes as the help shows it ("FLOAT", "UINT:0 to 255"), "" for a flag.
std::string valueName(const CLI::Option* option) {
    // An expected maximum of 0 marks a flag. collect() uses the same test to decide which options
    // swallow the next word, so the two must stay in step.
    if (option->get_expected_max() == 0) {
        return std::string();
    }
    return option->get_type_name();
}

// An empty group is how CLI11 hides an option from help, so such an option stays out of the man
// page too. The help option is filtered under each of its spellings, so that it does not turn up
// again in the option lists.
bool shown(const CLI::Option* option) {
    return !option->get_group().empty() && option->get_name() != "--help" &&
           option->get_name() != "-h,--help" && optionNames(option) != "-h, --help";
}

// Serves both the global options and those of one subcommand. Positionals are skipped because
// manSubcommands() writes them itself, ahead of the options.
void manOptions(const CLI::App& app, std::string& out) {
    for (const CLI::Option* option : app.get_options()) {
        if (!shown(option) || option->get_positional()) {
            continue;
        }
        const std::string value = valueName(option);
        // The .TP request takes the next line as the tag and what follows as its indented text, so
        // names and value must share one line. An option --gain of type FLOAT gives
        // "\fB\-\-gain\fR \fIFLOAT\fR".
        out += ".TP\n\\fB" + roff(optionNames(option)) + "\\fR" +
               (value.empty() ? "" : " \\fI" + roff(value) + "\\fR") + "\n" +
               roff(option->get_description()) + "\n";
    }
}

// Walks the tree depth first: a command's section is complete before those of its subcommands
// begin. `path` is the chain of names above this level, empty at the top, and is also the key for
// the examples.
void manSubcommands(const CLI::App& app, const std::string& path, std::string& out) {
    // The empty filter makes CLI11 return all defined subcommands. Without an argument it would
    // return just those parsed from the command line.
    for (const CLI::App* sub : app.get_subcommands({})) {
        const std::string subPath = path.empty() ? sub->get_name() : path + " " + sub->get_name();
        std::string usage = "sensorhost " + subPath;
        // A command with children shows a placeholder: "footer" is headed "sensorhost footer
        // SUBCOMMAND", and "footer decode" gets a section of its own.
        if (!sub->get_subcommands({}).empty()) {
            usage += " SUBCOMMAND";
        }
        // Collected first, because the heading must name all positionals before the first of their
        // descriptions is written.
        std::vector<const CLI::Option*> positionals;
        for (const CLI::Option* option : sub->get_options()) {
            if (option->get_positional()) {
                positionals.push_back(option);
                usage += " " + option->get_name();
            }
        }
        out += ".SS \"" + roff(usage) + "\"\n" + roff(sub->get_description()) + "\n";
        for (const CLI::Option* p : positionals) {
            out += ".TP\n\\fI" + roff(p->get_name()) + "\\fR\n" + roff(p->get_description()) + "\n";
        }
        manOptions(*sub, out);
        const std::vector<std::string> examples = helpExampleLines(subPath);
        if (!examples.empty()) {
            // .nf turns off filling, so each example keeps its own line instead of being run
            // together into a paragraph; .fi below must turn it on again for the sections that
            // follow.
            out += ".PP\nExamples:\n.RS\n.nf\n";
            for (const std::string& e : examples) {
                out += roff(e) + "\n";
            }
            out += ".fi\n.RE\n";
        }
        manSubcommands(*sub, subPath, out);
    }
}

// The values of the options that name them (offerValues), by option: "--platform" ...
std::map<std::string, std::vector<std::string>>& optionValues() {
    // Filled by collect() and read by valueCases(), so completionNodes() has to run before the
    // script text is put together. The key is the option name without its subcommand: where two
    // subcommands offer values for the same name, the list visited last stands.
    static std::map<std::string, std::vector<std::string>> values;
    return values;
}

// The shell's case lines completing an option's value from its list, `reply` the command
// that offers the words in $values.
std::string valueCases(const char* reply) {
    std::string text;
    for (const auto& [option, values] : optionValues()) {
        std::string words;
        for (const std::string& v : values) {
            words += (words.empty() ? "" : " ") + v;
        }
        // For values "a" and "b" of --platform the line begins: --platform) values="a b". The
        // shell splits the list at spaces, so a single value can't contain one. The `return`
        // leaves the completion function before it falls back to files.
        text += fmt::format("            {}) values=\"{}\"; {}; return ;;\n", option, words, reply);
    }
    return text;
}

// One state of the generated script: when the walker's `sub` equals `path`, `words` are the
// candidates offered.
struct Node {
    std::string path;  // "" for the top, "footer decode"
    std::vector<std::string> words;
};

// Every command's completion words: its subcommands, then its options and the global ones.
void collect(const CLI::App& app, const std::string& path, const std::vector<std::string>& globals,
             std::vector<Node>& nodes, std::set<std::string>& valued) {
    Node node{path, {}};
    for (const CLI::App* sub : app.get_subcommands({})) {
        node.words.push_back(sub->get_name());
    }
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_positional()) {
            // A sensor argument completes to the sensors' names (a library path to files).
            if (option->get_name() == "SENSOR") {
                node.words.insert(node.words.end(), std::begin(kKnownSensors),
                                  std::end(kKnownSensors));
            }
            // A positional has no dashed name to offer, so nothing below applies to it.
            continue;
        }
        for (const std::string& l : option->get_lnames()) {
            node.words.push_back("--" + l);
            if (option->get_expected_max() != 0) {
                // Stored with its dashes, as the walker will meet it on the command line. Short
                // names are recorded below for the same reason, though they are not offered as
                // words and get no value list.
                valued.insert("--" + l);
            }
            if (const std::vector<std::string>* values = offeredValues(option)) {
                optionValues()["--" + l] = *values;
            }
        }
        for (const std::string& s : option->get_snames()) {
            if (option->get_expected_max() != 0) {
                valued.insert("-" + s);
            }
        }
    }
    // The top node already has the global options from its own option list, so adding them there
    // would offer them twice.
    if (!path.empty()) {
        node.words.insert(node.words.end(), globals.begin(), globals.end());
    }
    nodes.push_back(node);
    for (const CLI::App* sub : app.get_subcommands({})) {
        collect(*sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(), globals, nodes,
                valued);
    }
}

std::vector<Node> completionNodes(const CLI::App& app, std::set<std::string>& valued) {
    std::vector<std::string> globals;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& l : option->get_lnames()) {
            // These two are not spread to the subcommands; the top node still offers them from its
            // own options.
            if (l != "help" && l != "version") {
                globals.push_back("--" + l);
            }
        }
    }
    std::vector<Node> nodes;
    collect(app, "", globals, nodes, valued);
    // `help` takes the name of a subcommand.
    for (Node& n : nodes) {
        if (n.path == "help") {
            // Drops the options and global options collected for `help` too, leaving just the
            // top-level subcommand names.
            n.words.clear();
            for (const CLI::App* sub : app.get_subcommands({})) {
                n.words.push_back(sub->get_name());
            }
        }
    }
    return nodes;
}

std::string joinedWords(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) {
        text += (text.empty() ? "" : " ") + w;
    }
    return text;
}

// The shell lines that walk the words before the cursor: `sub` becomes the subcommand path
// ("footer decode"), values of options that take one are skipped.
std::string walkerCases(const std::vector<Node>& nodes, const std::set<std::string>& valued,
                        const char* wordExpr) {
    // The set is sorted and free of duplicates, so an option shared by several subcommands appears
    // once in the pattern.
    std::string valuedPattern;
    for (const std::string& v : valued) {
        valuedPattern += (valuedPattern.empty() ? "" : "|") + v;
    }
    std::string subPattern;
    for (const Node& n : nodes) {
        if (!n.path.empty()) {
            // The quotes make a path with a space, such as "footer decode", a single shell
            // pattern.
            subPattern += (subPattern.empty() ? "\"" : "|\"") + n.path + "\"";
        }
    }
    // Order matters: a pending value is skipped before anything else, and options with a value are
    // matched before the general -*. With --lib-dir taking a value, "--lib-dir footer footer
    // decode" skips the first "footer", then moves `sub` to "footer" and "footer decode". A word
    // that forms no known path leaves `sub` alone. If the loop ends with skip=1, the cursor is on
    // an option's value. Doubled braces are fmt's escape for single ones; wordExpr is an argument
    // and needs none.
    return fmt::format(
            "        w={}\n"
            "        if ((skip)); then skip=0; continue; fi\n"
            "        case \"$w\" in\n"
            "            {}) skip=1; continue ;;\n"
            "            -*) continue ;;\n"
            "        esac\n"
            "        next=\"${{sub:+$sub }}$w\"\n"
            "        case \"$next\" in\n"
            "            {}) sub=$next ;;\n"
            "        esac\n",
            wordExpr, valuedPattern, subPattern);
}

std::string wordCases(const std::vector<Node>& nodes) {
    std::string text;
    for (const Node& n : nodes) {
        // The top node gives the pattern "", which matches while no subcommand has been typed.
        text += fmt::format("        \"{}\") candidates=\"{}\" ;;\n", n.path, joinedWords(n.words));
    }
    return text;
}

}  // namespace

// Builds the page in reading order as one string. Text from the command line's definition passes
// through roff(), while the literal pieces already carry their own escapes.
std::string manPage(const CLI::App& app, const std::string& version) {
    std::string out;
    out += ".TH SENSORHOST 1 \"\" \"" + roff(version) + "\" \"User Commands\"\n";
    out += ".SH NAME\nsensorhost \\- " +
           roff("a camera-host stand-in for the quorlen sensor plug-ins") + "\n";
    out += ".SH SYNOPSIS\n.B sensorhost\n[\\fIGLOBAL OPTIONS\\fR] \\fISUBCOMMAND\\fR "
           "[\\fIOPTIONS\\fR] [\\fIARGUMENTS\\fR]\n";
    out += ".SH DESCRIPTION\n" + roff(app.get_description()) + "\n";
    out += ".PP\n" +
           roff("Every subcommand prints a table, or JSON with --json. Global options stand "
                "before or after the subcommand. `sensorhost help SUBCOMMAND` shows a "
                "subcommand's page.") +
           "\n";
    out += ".SH GLOBAL OPTIONS\n";
    manOptions(app, out);
    out += ".SH SUBCOMMANDS\n";
    // The same app as for the global options, now with an empty path, so that the first level
    // holds the top subcommands.
    manSubcommands(app, "", out);
    out += ".SH EXIT STATUS\n.TP\n0\nsuccess\n.TP\n1\n" +
           roff("the answer is a finding rather than a failure:") + "\n";
    for (const auto& [command, why] : kFindingExits) {
        // .RS and .RE indent each finding beneath the entry for status 1. Each pair is closed
        // within the loop, so status 2 lines up with 0 and 1 again.
        out += ".RS\n.TP\n.B " + roff(command) + "\n" + roff(why) + "\n.RE\n";
    }
    out += ".TP\n2\n" + roff("bad input, a missing library or runner, an empty slot") + "\n";
    out += ".SH ENVIRONMENT\n";
    for (const auto& [name, what] : kEnvironment) {
        out += ".TP\n.B " + std::string(name) + "\n" + roff(what) + "\n";
    }
    out += ".SH EXAMPLES\n.nf\n";
    for (const std::string& e : helpExampleLines("")) {
        out += roff(e) + "\n";
    }
    out += ".fi\n";
    return out;
}

std::string bashCompletion(const CLI::App& app) {
    std::set<std::string> valued;
    // Has to come before the return expression, because it fills both `valued` and the lists that
    // valueCases() reads.
    const std::vector<Node> nodes = completionNodes(app, valued);
    // The loop starts at 1 to pass over the program name and stops before COMP_CWORD, so the word
    // being typed is not walked. After an option whose values aren't listed, COMPREPLY is emptied
    // and "-o default" lets the shell complete file names.
    return "# bash completion for sensorhost, written by `sensorhost --generate-completion bash`\n"
           "_sensorhost() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    local sub=\"\" next w i skip=0 candidates\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n" +
           walkerCases(nodes, valued, "${COMP_WORDS[i]}") +
           "    done\n"
           "    # An option's value: its values where the option names them, else files.\n"
           "    if ((skip)); then\n"
           "        local values\n"
           "        case \"$prev\" in\n" +
           valueCases("COMPREPLY=($(compgen -W \"$values\" -- \"$cur\"))") +
           "        esac\n"
           "        COMPREPLY=()\n"
           "        return\n"
           "    fi\n"
           "    case \"$sub\" in\n" +
           wordCases(nodes) +
           "    esac\n"
           "    COMPREPLY=($(compgen -W \"$candidates\" -- \"$cur\"))\n"
           "}\n"
           "complete -o default -F _sensorhost sensorhost\n";
}

std::string zshCompletion(const CLI::App& app) {
    std::set<std::string> valued;
    // Fills `valued` and the value lists, so it must precede the script text, as for bash.
    const std::vector<Node> nodes = completionNodes(app, valued);
    // Differs from the bash script where the shells do: zsh counts words from 1, so the arguments
    // start at 2; ${=name} asks for the splitting at spaces that zsh does not do by itself;
    // compadd matches the typed prefix without compgen; and files are offered by calling _files.
    return "#compdef sensorhost\n"
           "# zsh completion for sensorhost, written by `sensorhost --generate-completion zsh`\n"
           "_sensorhost() {\n"
           "    local sub=\"\" next w i skip=0 candidates\n"
           "    for ((i = 2; i < CURRENT; i++)); do\n" +
           walkerCases(nodes, valued, "${words[i]}") +
           "    done\n"
           "    if ((skip)); then\n"
           "        local values\n"
           "        case \"${words[CURRENT-1]}\" in\n" +
           valueCases("compadd -- ${=values}") +
           "        esac\n"
           "        _files\n"
           "        return\n"
           "    fi\n"
           "    case \"$sub\" in\n" +
           wordCases(nodes) +
           "    esac\n"
           "    compadd -- ${=candidates}\n"
           "    _files\n"
           "}\n"
           "_sensorhost \"$@\"\n";
}

}  // namespace sensorhost
