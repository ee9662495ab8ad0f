// SPDX-License-Identifier: Apache-2.0
// The command line's options of a single call, from the request layer's rows.
#include "commands/call_options.h"

#include <cstdlib>

#include "commands/command.h"

namespace sensorhost {

namespace {

// Turns argument specs into CLI11 options and, after the parse, the options that were given into
// call arguments. add() registers an option and keeps an Entry for the parser to write into;
// args() reads those entries, so it has to run after parsing. Numbers stay text until then and
// were checked by the option's validator, so the conversion here does not look for errors. Base 0
// reads "0x10" as 16 and "010" as 8.
Json numberOfText(const ArgSpec& param, const std::string& text) {
    if (param.kind == ArgKind::kFloat) {
        return Json(std::strtod(text.c_str(), nullptr));
    }
    return Json(static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, 0)));
}

}  // namespace

CLI::Option* CallOptions::add(CLI::App* app, const ArgSpec& param, const std::string& help) {
    // Allocated on its own because CLI11 keeps references to its fields, which must not move when
    // entries_ grows.
    auto entry = std::make_unique<Entry>();
    // Only the address is kept, so the spec must outlive this object.
    entry->param = &param;
    const std::string name = cliName(param);
    CLI::Option* option = nullptr;
    switch (param.kind) {
        case ArgKind::kFloat:
            option = app->add_option(name, entry->text, help)->check(floatNumber());
            break;
        case ArgKind::kInteger:
            option = app->add_option(name, entry->text, help)
                             ->check(integerIn(param.min, param.max));
            break;
        case ArgKind::kIntegers:
            option = app->add_option(name, entry->texts, help)
                             ->delimiter(',')
                             ->expected(static_cast<int>(param.count))
                             ->check(integerIn(param.min, param.max));
            break;
        case ArgKind::kFlag:
            // "--flip" becomes "--flip,!--no-flip", where the "!" makes the second form store
            // false. substr(2) counts on a name with two leading dashes.
            option = app->add_flag(name + ",!--no-" + name.substr(2), entry->flag, help);
            break;
        case ArgKind::kText:
            option = app->add_option(name, entry->text, help);
            break;
    }
    entry->option = option;
    entries_.push_back(std::move(entry));
    return option;
}

CallArgs CallOptions::args() const {
    CallArgs args;
    for (const auto& e : entries_) {
        // An option that was not typed is left out, not sent as a default. A "--no-" form counts
        // as typed, so its false is passed on.
        if (e->option->count() == 0) {
            continue;
        }
        const ArgSpec& param = *e->param;
        switch (param.kind) {
            case ArgKind::kFloat:
            case ArgKind::kInteger:
                args.set(param.name, numberOfText(param, e->text));
                break;
            case ArgKind::kIntegers: {
                Json list = Json::array();
                for (const std::string& t : e->texts) {
                    list.push_back(numberOfText(param, t));
                }
                args.set(param.name, list);
                break;
            }
            case ArgKind::kFlag:
                args.set(param.name, e->flag);
                break;
            case ArgKind::kText:
                args.set(param.name, e->text);
                break;
        }
    }
    return args;
}

std::string CallOptions::spell(const std::string& name) const {
    for (const auto& e : entries_) {
        if (name == e->param->name) {
            return cliName(*e->param);
        }
    }
    // A name without an option is spelled in the same style: "line_count" gives "--line-count".
    std::string dashed = "--" + name;
    for (char& c : dashed) {
        if (c == '_') {
            c = '-';
        }
    }
    return dashed;
}

}  // namespace sensorhost
