// SPDX-License-Identifier: Apache-2.0
// "did you mean": the known names nearest to what was typed.
#include "cli/suggest.h"

#include <fmt/format.h>

#include <algorithm>

namespace sensorhost {

namespace {

// Walks a command line against the parser's tree and words the first unknown option or subcommand
// as an error with the nearest known name. describeMistypedName keeps a chain of apps, from the
// top level down to the last subcommand met; the helpers look names up in it, and a subcommand
// that is found extends it. Words that may be positional values are passed over, and "--" ends the
// walk.
std::string optionName(const std::string& arg) {
    const size_t eq = arg.find('=');
    return eq == std::string::npos ? arg : arg.substr(0, eq);
}

std::vector<std::string> optionNames(const std::vector<const CLI::App*>& chain) {
    std::vector<std::string> names;
    for (const CLI::App* app : chain) {
        for (const CLI::Option* option : app->get_options()) {
            for (const std::string& l : option->get_lnames()) {
                names.push_back("--" + l);
            }
            for (const std::string& s : option->get_snames()) {
                names.push_back("-" + s);
            }
        }
    }
    return names;
}

const CLI::Option* findOption(const std::vector<const CLI::App*>& chain, const std::string& name) {
    // The innermost subcommand is asked first, so where two levels share an option name the inner
    // one decides whether a value follows.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (const CLI::Option* option = (*it)->get_option_no_throw(name)) {
            return option;
        }
    }
    return nullptr;
}

const CLI::App* findSubcommand(const CLI::App& app, const std::string& name) {
    // The empty filter makes CLI11 return the defined subcommands; without an argument it would
    // return those already parsed.
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->check_name(name)) {
            return sub;
        }
    }
    return nullptr;
}

bool hasPositionals(const CLI::App& app) {
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_positional()) {
            return true;
        }
    }
    return false;
}

std::string withSuggestion(std::string message, const std::string& suggestion) {
    if (!suggestion.empty()) {
        message += fmt::format("; did you mean \"{}\"?", suggestion);
    }
    return message;
}

}  // namespace

std::string describeMistypedName(const CLI::App& app, const std::vector<std::string>& args) {
    std::vector<const CLI::App*> chain = {&app};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            break;
        }
        // A lone "-" is no option and goes on to the subcommand check.
        if (arg.size() > 1 && arg[0] == '-') {
            const std::string name = optionName(arg);
            const CLI::Option* option = findOption(chain, name);
            if (option == nullptr) {
                const std::string where =
                        chain.size() > 1 ? " for " + chain.back()->get_name() : std::string();
                return withSuggestion(fmt::format("unknown option \"{}\"{}", name, where),
                                      nearestName(name, optionNames(chain)));
            }
            // The next word is skipped only when the value is not attached: "--address 0x10" skips
            // one, while in "--address=0x10" the name is shorter than the word.
            if (option->get_expected_max() != 0 && name.size() == arg.size()) {
                ++i;  // its value
            }
            continue;
        }
        const CLI::App& current = *chain.back();
        if (const CLI::App* sub = findSubcommand(current, arg)) {
            chain.push_back(sub);
            continue;
        }
        // An unmatched word is an error only where subcommands exist and no positional could take
        // it.
        if (!hasPositionals(current) && !current.get_subcommands({}).empty()) {
            std::vector<std::string> names;
            for (const CLI::App* sub : current.get_subcommands({})) {
                names.push_back(sub->get_name());
            }
            const std::string where =
                    chain.size() > 1 ? " of " + current.get_name() : std::string();
            return withSuggestion(fmt::format("unknown subcommand \"{}\"{}", arg, where),
                                  nearestName(arg, names));
        }
    }
    return std::string();
}

}  // namespace sensorhost
